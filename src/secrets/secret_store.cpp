#include "secrets/secret_store.hpp"

#include "base/debug_log.hpp"
#include "base/text.hpp"

namespace vt::secrets {
namespace {

// Keys and values far larger than any credential or setting are refused: every command loads,
// decrypts and rewrites the whole store, so one huge entry would slow every later one.
constexpr std::size_t kMaxKeyBytes = 1024;
constexpr std::size_t kMaxValueBytes = 1024 * 1024;

// Keys come from the page: in the log they stay on one line and within a bounded length.
constexpr std::size_t kLoggedKeyBytes = 256;
std::string logged_key(const std::string& key) { return text::one_line(key, kLoggedKeyBytes); }

}  // namespace

// Holds the store for one cycle: this process's other threads first, then other processes,
// both within one bound.
class Store::Hold {
 public:
  explicit Hold(Store& store) : Hold(store, std::chrono::steady_clock::now() + store.wait_) {}

 private:
  Hold(Store& store, std::chrono::steady_clock::time_point deadline)
      : threads_(take(store, deadline)), processes_(deadline, store.wait_) {}

  static std::unique_lock<std::timed_mutex> take(Store& store,
                                                 std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(store.mutex_, deadline);
    if (!lock.owns_lock())
      throw StoreBusy(store_busy_message("another task of this program", store.wait_));
    return lock;
  }

  std::unique_lock<std::timed_mutex> threads_;
  StoreLock processes_;
};

Store::Store(std::shared_ptr<const installation::Settings> settings, StoreOptions options)
    : probe_(options.probe ? std::move(options.probe) : std::make_shared<SystemProbe>()),
      file_(std::move(settings), std::move(options.file)),
      wait_(options.wait) {}

// Runs `change` on the loaded map and saves the result, all under the store lock.
template <typename Change>
void Store::update(Change change) {
  const std::string fp = get_device_fingerprint();
  Hold hold(*this);
  SecretsMap map = file_.load(fp);
  change(map);
  file_.save(map, fp);
}

SecretsMap Store::load() {
  const std::string fp = get_device_fingerprint();
  Hold hold(*this);
  return file_.load(fp);
}

std::string Store::required(const std::string& key, const char* absent) {
  const SecretsMap map = load();
  const auto it = map.find(key);
  if (it == map.end()) throw CommandError(absent);
  return it->second;
}

std::string Store::get_device_fingerprint() { return fingerprint_from(*probe_); }

std::string Store::get_secret(const std::string& key) {
  const SecretsMap map = load();
  const auto it = map.find(key);
  std::string value = it == map.end() ? std::string() : it->second;
  debug_log("LOAD key=" + logged_key(key) + " found=" + (value.empty() ? "false" : "true"));
  return value;
}

void Store::save_secret(const std::string& key, const std::string& value) {
  debug_log("SAVE key=" + logged_key(key) + " len=" + std::to_string(value.size()));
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

void Store::delete_secret(const std::string& key) {
  update([&](SecretsMap& map) { map.erase(key); });
}

std::vector<std::string> Store::list_secret_keys() {
  std::vector<std::string> keys;
  for (const auto& entry : load()) keys.push_back(entry.first);
  return keys;
}

std::string Store::get_sign_key() { return required("sign_key", "签名密钥未设置，请先登录"); }

std::string Store::load_session_token() {
  return required("session_token", "未登录，请先登录抖音账号");
}

}  // namespace vt::secrets
