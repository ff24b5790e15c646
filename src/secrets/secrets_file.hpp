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
#include <optional>
#include <string>
#include <string_view>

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
  // Waits for the lock until `deadline`; throws CommandError when it cannot be taken, or when
  // another holder keeps it past the deadline.
  explicit StoreLock(std::chrono::steady_clock::time_point deadline);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  int fd_ = -1;
};

// The 18 printable ASCII bytes of the installation setting "secret_store_label".
std::string store_label();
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

// Whole-map operations. A file written on another machine is deleted by the load.
SecretsMap load_secrets(std::string_view fingerprint);
void save_secrets(const SecretsMap& map, std::string_view fingerprint);

// How long a store command waits for the store (held by another process or another thread)
// before it gives up, and the message it gives up with.
std::chrono::milliseconds store_wait();
std::string store_busy_message(std::string_view holder);

// ---- seams for tests ---------------------------------------------------------------------

// Replaces the wait for the store (nullopt restores 10 s).
void set_store_wait_for_tests(std::optional<std::chrono::milliseconds> wait);

// The steps of writing the file: a temporary file of its own beside it, written, flushed and
// closed, renamed over the old file, then the folder flushed.
enum class SaveStep { OpenTemp, Write, SyncFile, CloseFile, Rename, SyncDir };
// Called before each step; a non-zero errno makes that step fail with it. nullptr restores.
void set_save_fault_for_tests(std::function<int(SaveStep)> fault);
// Supplies the nonces of saves (nothing: no random bytes available). nullptr restores.
void set_nonce_source_for_tests(std::function<std::optional<crypto::Nonce>()> source);

}  // namespace vt::secrets
