#include "secrets/secrets_file.hpp"

#include <fcntl.h>
#include <glib.h>
#include <openssl/crypto.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "base/command.hpp"
#include "base/record.hpp"
#include "base/text.hpp"
#include "context/paths.hpp"

namespace vt::secrets {
namespace {

constexpr char kFileName[] = "secrets.enc";
constexpr char kLockName[] = "secrets.lock";
// Temporary files of saves: "secrets.enc.tmp-" and six characters, unique per save.
constexpr char kTempPrefix[] = "secrets.enc.tmp-";
constexpr char kLabelSetting[] = "secret_store_label";
constexpr std::size_t kLabelSize = 18;
constexpr std::size_t kMinBlob = 28;  // nonce + tag; a valid blob is longer

std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

[[noreturn]] void fail(const std::string& message) { throw CommandError(message); }

// Closes a descriptor once; the owner may close it early and check the result.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release_close() {
    const int f = fd;
    fd = -1;
    return ::close(f);
  }
};

// Reads the file itself: a symbolic link in its place is not followed (a save replaces the link,
// never its target), and anything but a regular file is refused rather than waited on.
std::string read_whole_file(const std::filesystem::path& path) {
  Fd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.fd < 0) fail("读取密钥文件失败: " + os_error(errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) fail("读取密钥文件失败: " + os_error(errno));
  if (!S_ISREG(st.st_mode)) fail("读取密钥文件失败: not a regular file");
  std::string content;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("读取密钥文件失败: " + os_error(errno));
    }
    if (n == 0) break;
    content.append(buf, std::size_t(n));
  }
  if (!text::is_utf8(content)) fail("读取密钥文件失败: stream did not contain valid UTF-8");
  return content;
}

// Replaces the file at `path` with `content` so that a crash at any point leaves either the
// old file or the new one: a temporary file in the same folder, flushed, renamed over.
// `fault` is asked before each step (see FileHooks).
template <typename Fault>
void write_atomically(const std::filesystem::path& path, std::string_view content, Fault fault) {
  std::filesystem::path temp;
  const auto step = [&](SaveStep s) {
    if (const int err = fault(s)) {
      if (!temp.empty()) ::unlink(temp.c_str());
      fail("写入密钥文件失败: " + os_error(err));
    }
  };
  const auto failed = [&](int err) {
    ::unlink(temp.c_str());
    fail("写入密钥文件失败: " + os_error(err));
  };

  step(SaveStep::OpenTemp);
  // A name of its own (created exclusively, mode 0600), so that no other save can remove or
  // overwrite it.
  std::string name = (path.parent_path() / kTempPrefix).string() + "XXXXXX";
  Fd out(::mkostemp(name.data(), O_CLOEXEC));
  if (out.fd < 0) fail("写入密钥文件失败: " + os_error(errno));
  temp = name;
  if (::fchmod(out.fd, 0600) != 0) failed(errno);

  step(SaveStep::Write);
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(out.fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed(errno);
    }
    done += std::size_t(n);
  }

  step(SaveStep::SyncFile);
  if (::fsync(out.fd) != 0) failed(errno);

  step(SaveStep::CloseFile);
  if (out.release_close() != 0) failed(errno);

  step(SaveStep::Rename);
  if (::rename(temp.c_str(), path.c_str()) != 0) failed(errno);

  // The new file is in place; flushing the folder makes the rename itself durable. A folder
  // that cannot be flushed does not undo the save.
  if (fault(SaveStep::SyncDir) == 0) {
    Fd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0) ::fsync(dir.fd);
  }
}

// Prints one line on standard output. A missing or closed standard output drops the line; a
// reader that went away raises no SIGPIPE.
void print_line(const std::string& line) {
  std::fflush(stdout);
  sigset_t pipe_set, old_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  bool broken = false;
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = n < 0 && errno == EPIPE;
      break;
    }
    done += std::size_t(n);
  }
  if (broken && !already_pending) {
    const timespec zero{};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
}

// The map as the plaintext of the file: one compact JSON object of strings.
std::string serialize_map(const SecretsMap& map) {
  try {
    json doc = json::object();
    for (const auto& [name, value] : map) doc[name] = value;
    return doc.dump();
  } catch (const json::exception& e) {
    fail(std::string("序列化失败: ") + e.what());
  }
}

// Seals the plaintext (wiped afterwards) and encodes nonce, ciphertext and tag as base64.
std::string seal_to_base64(std::string& plaintext, const crypto::Key& key,
                           const crypto::Nonce& nonce) {
  std::string blob;
  try {
    blob = crypto::seal(key, nonce, plaintext);
  } catch (const crypto::CipherError& e) {
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    fail(e.fault == crypto::CipherFault::Setup ? "创建密钥失败" : "加密失败");
  }
  OPENSSL_cleanse(plaintext.data(), plaintext.size());
  return crypto::base64_encode(blob);
}

}  // namespace

std::filesystem::path config_dir() {
  std::filesystem::path dir = context::app_config_dir();
  if (dir.empty()) fail("获取配置目录失败: no home directory for the current user");
  return dir;
}

std::filesystem::path secrets_file_path() {
  const std::filesystem::path dir = config_dir();
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) fail("创建配置目录失败: " + os_error(errno));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) fail("创建配置目录失败: " + os_error(errno));
  if (!S_ISDIR(st.st_mode)) fail("创建配置目录失败: " + os_error(ENOTDIR));
  // Secrets are never read from or written to a folder that another user owns (and could
  // therefore read or replace).
  if (st.st_uid != ::getuid()) {
    fail("配置目录不可用: " + dir.string() + " 属于另一个用户 (uid " + std::to_string(st.st_uid) +
         ")");
  }
  // Only the owner may list or enter the folder, whoever created it and with whatever umask.
  if ((st.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
  return dir / kFileName;
}

std::string store_busy_message(std::string_view holder, std::chrono::milliseconds wait) {
  const auto ms = wait.count();
  const std::string within =
      ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "锁定密钥文件失败: the store is held by " + std::string(holder) +
         " and was not released within " + within;
}

StoreLock::StoreLock(std::chrono::steady_clock::time_point deadline,
                     std::chrono::milliseconds wait) {
  const std::filesystem::path lock = secrets_file_path().parent_path() / kLockName;
  fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) fail("锁定密钥文件失败: " + os_error(errno));
  // flock cannot wait with a bound: try, and between tries pause a little longer each time (a
  // cycle of the other holder takes milliseconds).
  std::chrono::milliseconds pause{1};
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    const auto now = std::chrono::steady_clock::now();
    if (err != EWOULDBLOCK || now >= deadline) {
      ::close(fd_);
      fd_ = -1;
      if (err == EWOULDBLOCK) throw StoreBusy(store_busy_message("another process", wait));
      fail("锁定密钥文件失败: " + os_error(err));
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  // Every save holds this lock while its temporary file exists: any such file found now was
  // left by a save that was cut short.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(lock.parent_path(), ec)) {
    if (entry.path().filename().string().starts_with(kTempPrefix)) ::unlink(entry.path().c_str());
  }
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

bool valid_store_label(std::string_view label) {
  if (label.size() != kLabelSize) return false;
  for (unsigned char c : label)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

SecretsFile::SecretsFile(std::shared_ptr<const installation::Settings> settings, FileHooks hooks)
    : settings_(std::move(settings)), hooks_(std::move(hooks)) {}

std::string SecretsFile::label() const {
  auto label = settings_->native_text(kLabelSetting);
  if (!label || !valid_store_label(*label))
    fail("创建密钥失败: 安装设置 secret_store_label 缺失或无效（须为 18 个可打印 ASCII 字符）");
  return std::move(*label);
}

crypto::Key derive_secrets_key(std::string_view fingerprint, std::string_view label) {
  std::string material;
  material.reserve(fingerprint.size() + label.size());
  material.append(fingerprint).append(label);
  const crypto::Key key = crypto::sha256(material);
  OPENSSL_cleanse(material.data(), material.size());
  return key;
}

std::optional<SecretsFileFields> read_secrets_file(std::string_view text) {
  // A byte order mark is not JSON white space (the reader would skip it silently).
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  std::set<std::string> seen;
  bool repeated = false;
  const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) {
      const auto& name = parsed.get_ref<const std::string&>();
      if ((name == "fingerprint_hash" || name == "data") && !seen.insert(name).second)
        repeated = true;
    }
    return true;
  };
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), watch);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (repeated) return std::nullopt;
  if (doc.is_array()) {
    if (doc.size() != 2 || !doc[0].is_string() || !doc[1].is_string()) return std::nullopt;
    return SecretsFileFields{doc[0].get<std::string>(), doc[1].get<std::string>()};
  }
  if (!doc.is_object()) return std::nullopt;
  const auto hash = doc.find("fingerprint_hash");
  const auto data = doc.find("data");
  if (hash == doc.end() || data == doc.end() || !hash->is_string() || !data->is_string())
    return std::nullopt;
  return SecretsFileFields{hash->get<std::string>(), data->get<std::string>()};
}

std::string write_secrets_file(const SecretsFileFields& fields) {
  nlohmann::ordered_json doc;
  doc["fingerprint_hash"] = fields.fingerprint_hash;
  doc["data"] = fields.data;
  try {
    return doc.dump();
  } catch (const json::exception& e) {
    fail(std::string("序列化失败: ") + e.what());
  }
}

SecretsMap decrypt_secrets(std::string_view data, const crypto::Key& key) {
  std::string blob;
  try {
    blob = crypto::base64_decode(data);
  } catch (const crypto::Base64Error& e) {
    fail(std::string("Base64 解码失败: ") + e.what());
  }
  if (blob.size() <= kMinBlob) fail("加密数据损坏");
  std::string plaintext;
  try {
    plaintext = crypto::open(key, blob);
  } catch (const crypto::CipherError& e) {
    if (e.fault == crypto::CipherFault::Setup) fail("创建密钥失败");
    fail("解密失败：密钥不匹配或数据已损坏");
  }
  SecretsMap map;
  try {
    const json doc = json::parse(plaintext);
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    if (!doc.is_object()) fail("反序列化失败: " + record::invalid_type(doc, "a map"));
    for (const auto& [name, value] : doc.items()) {
      if (!value.is_string()) fail("反序列化失败: " + record::invalid_type(value, "a string"));
      map.emplace(name, value.get<std::string>());
    }
  } catch (const json::exception& e) {
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    fail(std::string("反序列化失败: ") + e.what());
  }
  return map;
}

std::string encrypt_secrets(const SecretsMap& map, const crypto::Key& key,
                            const crypto::Nonce& nonce) {
  std::string plaintext = serialize_map(map);
  return seal_to_base64(plaintext, key, nonce);
}

std::optional<crypto::Nonce> SecretsFile::draw_nonce() const {
  if (hooks_.nonce_source) return hooks_.nonce_source();
  crypto::Nonce nonce{};
  if (!crypto::random_bytes(nonce.data(), nonce.size())) return std::nullopt;
  return nonce;
}

int SecretsFile::fault(SaveStep step) const {
  return hooks_.save_fault ? hooks_.save_fault(step) : 0;
}

SecretsMap SecretsFile::load(std::string_view fingerprint) const {
  const std::filesystem::path path = secrets_file_path();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  const std::string content = read_whole_file(path);
  const auto fields = read_secrets_file(content);
  if (!fields) fail("密钥文件格式错误");
  if (fields->fingerprint_hash != crypto::sha256_hex(fingerprint)) {
    ::unlink(path.c_str());  // written on another machine: its secrets are unreadable here
    return {};
  }
  const crypto::Key key = derive_secrets_key(fingerprint, label());
  return decrypt_secrets(fields->data, key);
}

void SecretsFile::save(const SecretsMap& map, std::string_view fingerprint) const {
  const std::filesystem::path path = secrets_file_path();
  const crypto::Key key = derive_secrets_key(fingerprint, label());
  std::string plaintext = serialize_map(map);
  const auto nonce = draw_nonce();
  if (!nonce) {
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    fail("生成随机数失败");
  }
  SecretsFileFields fields;
  fields.data = seal_to_base64(plaintext, key, *nonce);
  fields.fingerprint_hash = crypto::sha256_hex(fingerprint);
  write_atomically(path, write_secrets_file(fields), [this](SaveStep s) { return fault(s); });
  print_line("[Secrets] ✅ 已加密保存 " + std::to_string(map.size()) + " 个密钥\n");
}

}  // namespace vt::secrets
