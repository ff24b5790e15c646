// The application's own IPC commands.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_request.hpp"
#include "shell/shell.hpp"

namespace vt::app {

// Takes charge of an invoke whose name is one of the application's commands (true), or leaves
// it untouched for the shell (false). Names are matched byte for byte. Inline commands run and
// answer on the calling (main) thread; http_request and task_get_detail move to the worker
// pool, where their arguments are taken and the operation runs.
bool dispatch_command(shell::Invoke& invoke);

// The operations behind the commands (the secret store, the proxy, the signed request).
// Tests substitute their own; dispatch_command uses the real ones.
struct Operations {
  std::function<std::string(const std::string& key)> get_secret;
  std::function<void(const std::string& key, const std::string& value)> save_secret;
  std::function<void(const std::string& key)> delete_secret;
  std::function<std::vector<std::string>()> list_secret_keys;
  std::function<std::string()> get_sign_key;
  std::function<std::string()> get_device_fingerprint;
  std::function<void(net::HttpRequestArgs, Completion)> http_request;
  std::function<void(std::string task_id, Completion)> task_get_detail;
};

const Operations& real_operations();

bool dispatch_command(shell::Invoke& invoke, const Operations& operations);

// The names of the command table, in table order.
const std::vector<std::string_view>& command_table_names();

}  // namespace vt::app
