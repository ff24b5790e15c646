// The encrypted key/value store secrets.enc and its commands.
// Every function throws vt::CommandError with the message text the page sees.
//
// Each call is one complete cycle: compute the device fingerprint, load the whole map, act on it
// and, for changes, save the whole map again. One process-wide lock serialises the cycles, so
// the functions may be called from any thread (the store commands run on the main thread, the
// signed task-detail request reads the sign key and the session token on a worker thread), and
// a lock file in the configuration folder serialises them with other processes using it.
// Values never reach the debug log or standard output.
#pragma once

#include <string>
#include <vector>

#include "base/command.hpp"

namespace vt::secrets {

std::string get_secret(const std::string& key);  // "" when absent
void save_secret(const std::string& key, const std::string& value);
void delete_secret(const std::string& key);
std::vector<std::string> list_secret_keys();
std::string get_sign_key();            // the stored "sign_key"
std::string get_device_fingerprint();  // 64 lower-case hex digits

// The stored "session_token", for the signed task-detail request.
std::string load_session_token();

}  // namespace vt::secrets
