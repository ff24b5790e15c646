// The encrypted key/value store secrets.enc and its commands.
// Every function throws vt::CommandError with the message text the page sees.
//
// Each call is one complete cycle: compute the device fingerprint, load the whole map, act on it
// and, for changes, save the whole map again. One process-wide lock serialises the cycles, so
// the functions may be called from any thread (the store commands run one at a time on a worker
// thread, the signed task-detail request reads the sign key and the session token on others),
// and a lock file in the configuration folder serialises them with other processes using it.
// The wait for either lock is bounded (store_wait); a holder that keeps the store longer makes
// the command fail with a message saying so. save_secret refuses keys over 1 KiB and values
// over 1 MiB.
// Values never reach the debug log or standard output.
#pragma once

#include <string>
#include <vector>

#include "app/command.hpp"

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
