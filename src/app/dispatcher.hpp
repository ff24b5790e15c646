// The application's own IPC commands.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/installation.hpp"
#include "net/http_request.hpp"
#include "secrets/secret_store.hpp"
#include "shell/shell.hpp"

namespace vt::app {

// The operations behind the commands (the secret store, the proxy, the signed request).
// Tests substitute their own.
struct Operations {
  std::function<std::string(const std::string& key)> get_secret;
  std::function<void(const std::string& key, const std::string& value)> save_secret;
  std::function<void(const std::string& key)> delete_secret;
  std::function<std::vector<std::string>()> list_secret_keys;
  std::function<std::string()> get_sign_key;
  std::function<std::string()> get_device_fingerprint;
  std::function<void(net::HttpRequestArgs, Completion)> http_request;
  std::function<void(std::string task_id, Completion)> task_get_detail;
  std::function<net::ClientLimits()> request_limits;  // what the two requests run with
};

// The program's operations: the secret store and the requests of the installation whose
// settings are given. `store` is the program's own unless a test chooses other options.
Operations program_operations(std::shared_ptr<const installation::Settings> settings,
                              secrets::StoreOptions store = {});

// Takes charge of an invoke whose name is one of the application's commands (true), or leaves
// it untouched for the shell (false), and returns at once. Names are matched byte for byte. The
// store commands run on the worker pool one at a time, in the order they were dispatched, so
// their answers come in that order. They share each wait for the store: when one gives up on a
// store that another holder keeps (secrets::StoreBusy), every store command dispatched before
// it gave up fails with the same message without waiting again, so none waits much longer than
// one wait, however many are queued. get_device_fingerprint, http_request and task_get_detail
// each move to a task of their own and answer when they end; none of them waits for the store
// commands. Arguments are taken in the task. Every answer reaches the reply on the main
// context.
bool dispatch_command(shell::Invoke& invoke, const Operations& operations);

// The names of the command table, in table order.
const std::vector<std::string_view>& command_table_names();

}  // namespace vt::app
