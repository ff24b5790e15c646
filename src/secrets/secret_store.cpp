// Placeholder until the store lands: every command fails with a clear message.
#include "secrets/secret_store.hpp"

namespace vt::secrets {
namespace {
[[noreturn]] void unavailable() { throw CommandError("secret store not available"); }
}  // namespace
std::string get_secret(const std::string&) { unavailable(); }
void save_secret(const std::string&, const std::string&) { unavailable(); }
void delete_secret(const std::string&) { unavailable(); }
std::vector<std::string> list_secret_keys() { unavailable(); }
std::string get_sign_key() { unavailable(); }
std::string get_device_fingerprint() { unavailable(); }
std::string load_session_token() { unavailable(); }
}  // namespace vt::secrets
