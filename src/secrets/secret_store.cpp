#include "secrets/secret_store.hpp"

#include <mutex>

#include "app/debug_log.hpp"
#include "app/text.hpp"
#include "secrets/fingerprint.hpp"
#include "secrets/secrets_file.hpp"

namespace vt::secrets {
namespace {

// Guards every load-modify-save cycle of secrets.enc within the process; StoreLock guards it
// across processes. Both waits share one bound (store_wait).
std::timed_mutex g_store_mutex;

// Keys and values far larger than any credential or setting are refused: every command loads,
// decrypts and rewrites the whole store, so one huge entry would slow every later one.
constexpr std::size_t kMaxKeyBytes = 1024;
constexpr std::size_t kMaxValueBytes = 1024 * 1024;

// Holds the store for one cycle: this process's other threads first, then other processes,
// both within one bound.
class StoreHold {
 public:
  StoreHold() : StoreHold(std::chrono::steady_clock::now() + store_wait()) {}

 private:
  explicit StoreHold(std::chrono::steady_clock::time_point deadline)
      : threads_(take(deadline)), processes_(deadline) {}

  static std::unique_lock<std::timed_mutex> take(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(g_store_mutex, deadline);
    if (!lock.owns_lock()) throw CommandError(store_busy_message("another task of this program"));
    return lock;
  }

  std::unique_lock<std::timed_mutex> threads_;
  StoreLock processes_;
};

// Keys come from the page: in the log they stay on one line and within a bounded length.
constexpr std::size_t kLoggedKeyBytes = 256;
std::string logged_key(const std::string& key) { return text::one_line(key, kLoggedKeyBytes); }

std::string fingerprint() { return fingerprint_from(*current_probe()); }

// Runs `change` on the loaded map and saves the result, all under the store lock.
template <typename Change>
void update(Change change) {
  const std::string fp = fingerprint();
  StoreHold hold;
  SecretsMap map = load_secrets(fp);
  change(map);
  save_secrets(map, fp);
}

SecretsMap load() {
  const std::string fp = fingerprint();
  StoreHold hold;
  return load_secrets(fp);
}

std::string required(const std::string& key, const char* absent) {
  const SecretsMap map = load();
  const auto it = map.find(key);
  if (it == map.end()) throw CommandError(absent);
  return it->second;
}

}  // namespace

std::string get_device_fingerprint() { return fingerprint(); }

std::string get_secret(const std::string& key) {
  const SecretsMap map = load();
  const auto it = map.find(key);
  std::string value = it == map.end() ? std::string() : it->second;
  app::debug_log("LOAD key=" + logged_key(key) + " found=" + (value.empty() ? "false" : "true"));
  return value;
}

void save_secret(const std::string& key, const std::string& value) {
  app::debug_log("SAVE key=" + logged_key(key) + " len=" + std::to_string(value.size()));
  if (key.size() > kMaxKeyBytes) {
    throw CommandError("密钥名过长: " + std::to_string(key.size()) + " 字节，上限 " +
                       std::to_string(kMaxKeyBytes) + " 字节，未保存");
  }
  if (value.size() > kMaxValueBytes) {
    throw CommandError("密钥值过长: " + std::to_string(value.size()) + " 字节，上限 " +
                       std::to_string(kMaxValueBytes) + " 字节，未保存");
  }
  update([&](SecretsMap& map) { map[key] = value; });
}

void delete_secret(const std::string& key) {
  update([&](SecretsMap& map) { map.erase(key); });
}

std::vector<std::string> list_secret_keys() {
  std::vector<std::string> keys;
  for (const auto& entry : load()) keys.push_back(entry.first);
  return keys;
}

std::string get_sign_key() { return required("sign_key", "签名密钥未设置，请先登录"); }

std::string load_session_token() { return required("session_token", "未登录，请先登录抖音账号"); }

}  // namespace vt::secrets
