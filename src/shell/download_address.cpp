// Downloads handed to the shell by address (shell:download_url): fetched with libcurl on a
// thread of their own, hop by hop, so that every redirect is seen before it is followed (the
// web view's own downloads give no say over redirects, and one to a file: address never ends).
// The body is written straight into the file claimed in the download folder; every ending
// answers the caller and logs one DOWNLOAD line, as the web view's downloads do.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "net/target.hpp"
#include "shell/contain.hpp"
#include "shell/download_name.hpp"
#include "shell/internal.hpp"

namespace vt::shell::detail {

// The downloads under way, so that the program's end can stop them and take their files away
// (a half-written file must not look like a whole one).
struct AddressDownloads {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t count = 0;
  std::atomic<bool> stopping{false};
  std::vector<std::string> last_lines;  // logged by stop_address_downloads()
};

namespace {

constexpr int kMaxRedirects = 10;
constexpr long kConnectLimitMs = 30000;
// An answer that sends nothing for this long is given up.
constexpr long kStalledSeconds = 120;

constexpr auto kStopWait = std::chrono::seconds(3);
constexpr const char* kStopped = "stopped: the program is closing";

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool starts_with_name(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (g_ascii_tolower(line[i]) != name[i]) return false;
  }
  return true;
}

std::string header_value(std::string_view line, std::string_view name) {
  line.remove_prefix(name.size() + 1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
    line.remove_suffix(1);
  }
  return std::string(line);
}

// Percent-decoded bytes (a NUL stays in); the text itself when it is not well encoded.
std::string percent_decoded(const std::string& text) {
  GBytes* bytes =
      g_uri_unescape_bytes(text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr);
  if (!bytes) return text;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

// The file name a Content-Disposition value gives (filename*=UTF-8''... before filename=...).
std::string disposition_name(std::string_view value) {
  std::string plain;
  std::string extended;
  while (!value.empty()) {
    const std::size_t semicolon = value.find(';');
    std::string_view part = value.substr(0, semicolon);
    value = semicolon == std::string_view::npos ? "" : value.substr(semicolon + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    const std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key(part.substr(0, equals));
    for (char& c : key) c = g_ascii_tolower(c);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::string_view v = part.substr(equals + 1);
    if (key == "filename*") {
      const std::size_t quote = v.find("''");
      if (quote != std::string_view::npos)
        extended = percent_decoded(std::string(v.substr(quote + 2)));
    } else if (key == "filename") {
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      plain = std::string(v);
    }
  }
  return !extended.empty() ? extended : plain;
}

// The last path segment of an address, percent-decoded.
std::string address_name(const net::Target& target) {
  char* path = nullptr;
  if (curl_url_get(target.url.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK || !path) return "";
  const net::CurlText owned(path);
  std::string_view text(path);
  text.remove_prefix(std::min(text.size(), text.rfind('/') + 1));
  return percent_decoded(std::string(text));
}

class AddressDownload {
 public:
  AddressDownload(ShellApp& app, std::shared_ptr<AddressDownloads> under_way, std::string url,
                  std::string name, std::string folder, std::string user_agent,
                  std::shared_ptr<Reply> reply)
      : app_(app),
        under_way_(std::move(under_way)),
        url_(std::move(url)),
        name_(std::move(name)),
        folder_(std::move(folder)),
        user_agent_(std::move(user_agent)),
        reply_(std::move(reply)) {}

  // Runs the whole download on the calling thread and answers the reply.
  void run() {
    std::string failure = transfer();
    if (fd_ >= 0 && ::close(fd_) != 0 && failure.empty()) {
      failure = "download: cannot write " + path_ + ": " + std::strerror(errno);
    }
    fd_ = -1;
    if (failure.empty()) {
      log("DOWNLOAD DONE " + path_ + " (" + std::to_string(bytes_) + " bytes)");
      reply_->resolve(ordered_json{{"path", path_}, {"bytes", bytes_}});
      return;
    }
    // Nothing half-written is left behind under the name.
    if (!path_.empty()) ::unlink(path_.c_str());
    log("DOWNLOAD FAILED " + (path_.empty() ? url_ : path_) + " -> " + failure);
    reply_->reject(failure);
  }

 private:
  // The reason the download failed, or "" once the body is in the file.
  std::string transfer() {
    auto target = net::parse_target(url_);
    if (!target) return "download: not a usable address: " + url_;
    net::ensure_curl_initialised();
    net::CurlEasy easy(curl_easy_init());
    if (!easy) return "download: cannot start " + url_;
    CURL* e = easy.get();
    for (int hop = 0;; ++hop) {
      curl_easy_reset(e);
      char error_text[CURL_ERROR_SIZE] = "";
      curl_easy_setopt(e, CURLOPT_CURLU, target->url.get());
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kStalledSeconds);
      if (!user_agent_.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent_.c_str());
      curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
      curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
      curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
      curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
      easy_ = e;
      answer_ = &*target;
      location_.clear();
      disposition_.clear();
      redirect_ = false;
      const CURLcode code = curl_easy_perform(e);
      if (code != CURLE_OK && under_way_->stopping) return kStopped;
      if (!failure_.empty()) return failure_;
      if (code != CURLE_OK) {
        return "download: " + target->text + ": " +
               (error_text[0] ? error_text : curl_easy_strerror(code));
      }
      if (!redirect_) return "";
      if (hop + 1 > kMaxRedirects) return "download: " + url_ + ": too many redirects";
      // Only web addresses are followed: a file:, ftp: or data: address is refused here,
      // before anything reads it.
      const char* scheme = g_uri_peek_scheme(location_.c_str());
      if (scheme && !net::scheme_allowed(scheme)) {
        return "download: " + url_ + " redirects to " + location_ +
               ", which is not an http or https address";
      }
      auto next = net::resolve_redirect(*target, location_);
      if (!next || !net::scheme_allowed(next->scheme)) {
        return "download: " + url_ + " redirects to " + location_ +
               ", which is not a usable http or https address";
      }
      target = std::move(next);
    }
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<AddressDownload*>(self)->under_way_->stopping ? 1 : 0;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<AddressDownload*>(self)->header({data, size * count});
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<AddressDownload*>(self)->body({data, size * count});
  }

  std::size_t header(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      location_.clear();
      disposition_.clear();
    } else if (starts_with_name(line, "location")) {
      location_ = header_value(line, "location");
    } else if (starts_with_name(line, "content-disposition")) {
      disposition_ = header_value(line, "content-disposition");
    } else if (line == "\r\n" || line == "\n") {
      return end_of_head() ? line.size() : 0;
    }
    return line.size();
  }

  // The head of an answer is complete: decides what becomes of its body. False stops the
  // transfer (failure_ says why).
  bool end_of_head() {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return true;  // an interim answer; the real one follows
    if (is_redirect(status) && !location_.empty()) {
      redirect_ = true;
      return true;
    }
    if (status >= 300) {
      failure_ = "HTTP " + std::to_string(status);
      return false;
    }
    if (auto refusal = refused_status(static_cast<unsigned>(status))) {
      failure_ = *refusal;
      return false;
    }
    std::string name = name_;
    if (name.empty()) {
      const std::string suggested = disposition_name(disposition_);
      name = download_base_name(!suggested.empty() ? suggested : address_name(*answer_));
    }
    Destination destination = claim_destination(folder_, name);
    if (destination.fd < 0) {
      failure_ = "download: " + destination.failure;
      return false;
    }
    path_ = std::move(destination.path);
    fd_ = destination.fd;
    log("DOWNLOAD " + path_);
    return true;
  }

  std::size_t body(std::string_view data) {
    if (redirect_) return data.size();  // a redirect's own body is not kept
    if (fd_ < 0) return 0;
    std::size_t written = 0;
    while (written < data.size()) {
      const ssize_t n = ::write(fd_, data.data() + written, data.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failure_ = "download: cannot write " + path_ + ": " + std::strerror(n < 0 ? errno : EIO);
        return 0;
      }
      written += static_cast<std::size_t>(n);
    }
    bytes_ += static_cast<std::int64_t>(data.size());
    return data.size();
  }

  // The event log is the main thread's; once the program is closing, the main thread logs the
  // last lines itself.
  void log(std::string line) {
    std::lock_guard lock(under_way_->mutex);
    if (under_way_->stopping) {
      under_way_->last_lines.push_back(std::move(line));
      return;
    }
    post_to_main([&app = app_, line = std::move(line)] {
      if (app.log) app.log(line);
    });
  }

  ShellApp& app_;  // lives until the process ends
  const std::shared_ptr<AddressDownloads> under_way_;
  const std::string url_;
  const std::string name_;  // already a base name, or empty
  const std::string folder_;
  const std::string user_agent_;
  std::shared_ptr<Reply> reply_;

  CURL* easy_ = nullptr;
  const net::Target* answer_ = nullptr;  // the address of the hop under way
  std::string location_;
  std::string disposition_;
  bool redirect_ = false;
  std::string failure_;
  std::string path_;
  int fd_ = -1;
  std::int64_t bytes_ = 0;
};

}  // namespace

void download_address(ShellApp& app, const std::string& url, const std::string& name,
                      std::shared_ptr<Reply> reply) {
  if (!app.main || !app.main->view()) {
    reply->reject("download: no window");
    return;
  }
  // The name is made plain here, whole (a NUL in it cuts nothing short).
  const std::string base = name.empty() ? "" : download_base_name(name);
  // The web view's own user agent, so that hosts see the same client as for its downloads.
  const char* agent =
      webkit_settings_get_user_agent(webkit_web_view_get_settings(app.main->view()));
  if (!app.address_downloads) app.address_downloads = std::make_shared<AddressDownloads>();
  auto under_way = app.address_downloads;
  auto download = std::make_shared<AddressDownload>(app, under_way, url, base, download_folder(),
                                                    agent ? agent : "", reply);
  {
    std::lock_guard lock(under_way->mutex);
    ++under_way->count;
  }
  try {
    std::thread([download, under_way] {
      contain("a download", [&] { download->run(); });
      std::lock_guard lock(under_way->mutex);
      --under_way->count;
      under_way->changed.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    std::lock_guard lock(under_way->mutex);
    --under_way->count;
    reply->reject(std::string("download: cannot start a thread: ") + e.what());
  }
}

void stop_address_downloads(ShellApp& app) {
  if (!app.address_downloads) return;
  AddressDownloads& r = *app.address_downloads;
  std::vector<std::string> lines;
  {
    std::unique_lock lock(r.mutex);
    r.stopping = true;
    r.changed.wait_for(lock, kStopWait, [&] { return r.count == 0; });
    lines.swap(r.last_lines);
  }
  for (const auto& line : lines) {
    if (app.log) app.log(line);
  }
}

}  // namespace vt::shell::detail
