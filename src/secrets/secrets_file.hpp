// secrets.enc: the encrypted key/value map, bound to the device fingerprint.
//
// File: compact JSON {"fingerprint_hash":"<sha256 hex of the fingerprint>","data":"<base64>"},
// data = nonce (12) || AES-256-GCM ciphertext || tag (16) of the map as compact JSON.
// Store key = SHA-256(fingerprint || 18-byte label); the label is an installation setting.
// The functions throw CommandError with the texts the page sees. They take no lock: callers
// serialise every load-modify-save cycle with StoreLock (see secret_store.cpp).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/command.hpp"
#include "base/installation.hpp"
#include "secrets/crypto.hpp"

namespace vt::secrets {

using SecretsMap = std::map<std::string, std::string>;

// The application's configuration folder: $XDG_CONFIG_HOME (else $HOME/.config) joined with
// the application identifier. Read from the environment on every call.
std::filesystem::path config_dir();

// The full path of secrets.enc; creates the folder (mode 0700) and any missing parents. A
// folder that another user owns is refused.
std::filesystem::path secrets_file_path();

// The store's lock across processes: an exclusive advisory lock (flock) on secrets.lock in the
// configuration folder, held for the object's lifetime. Two processes may share the folder (two
// logins of one user); every load-modify-save cycle and every read of the store holds it.
class StoreLock {
 public:
  // Waits for the lock until `deadline`; throws CommandError when it cannot be taken, and
  // StoreBusy when another holder keeps it past the deadline (the message names `wait`, the
  // whole wait).
  StoreLock(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds wait);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  int fd_ = -1;
};

// Whether a label is one: 18 printable ASCII bytes.
bool valid_store_label(std::string_view label);

crypto::Key derive_secrets_key(std::string_view fingerprint, std::string_view label);

// The two members of a secrets file, or nothing when the text is not one: an object holding
// both as strings once each (in any order, other members ignored), or an array of exactly two
// strings; white space around it allowed, nothing else.
struct SecretsFileFields {
  std::string fingerprint_hash;
  std::string data;
};
std::optional<SecretsFileFields> read_secrets_file(std::string_view text);
std::string write_secrets_file(const SecretsFileFields& fields);

// The map from a file's data member; the sealed form of a map (a fresh nonce per call).
SecretsMap decrypt_secrets(std::string_view data, const crypto::Key& key);
std::string encrypt_secrets(const SecretsMap& map, const crypto::Key& key,
                            const crypto::Nonce& nonce);

// How long a store command waits for the store (held by another process or another thread)
// before it gives up, and the message it gives up with.
inline constexpr std::chrono::milliseconds kStoreWait{10000};
std::string store_busy_message(std::string_view holder, std::chrono::milliseconds wait);

// The failure of a wait for the store that ended without it: another holder kept the store for
// the whole wait. Its message is store_busy_message's.
class StoreBusy : public CommandError {
 public:
  using CommandError::CommandError;
};

// The steps of writing the file: a temporary file of its own beside it, written, flushed and
// closed, renamed over the old file, then the folder flushed.
enum class SaveStep { OpenTemp, Write, SyncFile, CloseFile, Rename, SyncDir };

// Where the nonces of saves come from, and faults of the save steps (tests put them in).
struct FileHooks {
  // The nonce of each save; nothing when no random bytes are available. Empty: random bytes.
  std::function<std::optional<crypto::Nonce>()> nonce_source;
  // Called before each save step; a non-zero errno makes that step fail with it. Empty: none.
  std::function<int(SaveStep)> save_fault;
};

// The file of one installation: its key comes from the installation's label setting.
class SecretsFile {
 public:
  explicit SecretsFile(std::shared_ptr<const installation::Settings> settings,
                       FileHooks hooks = {});

  // Whole-map operations. A file written on another machine is deleted by the load.
  SecretsMap load(std::string_view fingerprint) const;
  void save(const SecretsMap& map, std::string_view fingerprint) const;

  // The 18 printable ASCII bytes of the installation setting "secret_store_label".
  std::string label() const;

 private:
  std::optional<crypto::Nonce> draw_nonce() const;
  int fault(SaveStep step) const;

  std::shared_ptr<const installation::Settings> settings_;
  FileHooks hooks_;
};

}  // namespace vt::secrets
