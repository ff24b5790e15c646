// The encrypted key/value store secrets.enc and its commands.
// Every function throws vt::CommandError with the message text the page sees.
#pragma once

#include <string>
#include <vector>

#include "app/command.hpp"

namespace vt::secrets {

std::string get_secret(const std::string& key);                       // "" when absent
void save_secret(const std::string& key, const std::string& value);
void delete_secret(const std::string& key);
std::vector<std::string> list_secret_keys();
std::string get_sign_key();
std::string get_device_fingerprint();

// For the signed task-detail request (called on a worker thread).
std::string load_session_token();

}  // namespace vt::secrets
