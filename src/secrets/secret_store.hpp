// The encrypted key/value store secrets.enc and its commands.
// Every function throws vt::CommandError with the message text the page sees.
//
// Each call is one complete cycle: compute the device fingerprint, load the whole map, act on it
// and, for changes, save the whole map again. The store's own lock serialises the cycles, so
// the functions may be called from any thread (the store commands run one at a time on a worker
// thread, the signed task-detail request reads the sign key and the session token on others),
// and a lock file in the configuration folder serialises them with other processes using it.
// The wait for either lock is bounded (StoreOptions::wait); a holder that keeps the store longer
// makes the command fail with a message saying so (a StoreBusy). save_secret refuses keys over
// 1 KiB and values over 1 MiB.
// Values never reach the debug log or standard output.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/command.hpp"
#include "base/installation.hpp"
#include "secrets/fingerprint.hpp"
#include "secrets/secrets_file.hpp"

namespace vt::secrets {

// Where a store gets the device's identity, its file's nonces and faults, and how long it waits
// for the store; the program's values unless a test chooses others.
struct StoreOptions {
  std::shared_ptr<IdentityProbe> probe;  // null: this machine (SystemProbe)
  FileHooks file;
  // Far longer than any load-modify-save cycle takes; a holder that keeps the store longer has
  // hung, and the command fails instead of waiting with it.
  std::chrono::milliseconds wait = kStoreWait;
};

class Store {
 public:
  explicit Store(std::shared_ptr<const installation::Settings> settings, StoreOptions options = {});
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::string get_secret(const std::string& key);  // "" when absent
  void save_secret(const std::string& key, const std::string& value);
  void delete_secret(const std::string& key);
  std::vector<std::string> list_secret_keys();
  std::string get_sign_key();            // the stored "sign_key"
  std::string get_device_fingerprint();  // 64 lower-case hex digits

  // The stored "session_token", for the signed task-detail request.
  std::string load_session_token();

  const SecretsFile& file() const { return file_; }

 private:
  class Hold;
  template <typename Change>
  void update(Change change);
  SecretsMap load();
  std::string required(const std::string& key, const char* absent);

  std::shared_ptr<IdentityProbe> probe_;
  SecretsFile file_;
  std::chrono::milliseconds wait_;
  // Guards every load-modify-save cycle within the process; StoreLock guards it across
  // processes. Both waits share one bound (wait_).
  std::timed_mutex mutex_;
};

}  // namespace vt::secrets
