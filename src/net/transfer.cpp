#include "net/transfer.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "net/text.hpp"

namespace vt::net {
namespace {

constexpr int kMaxRedirects = 10;
// Requests on the wire at most, each on a connection of its own or sharing one; further requests
// wait here, in order, for one to end (instead of failing to connect once the process runs out
// of descriptors). curl is held to as many open connections, so it never has to queue a request
// itself: a request's time limit runs only once it is on the wire.
constexpr long kMaxConnections = 64;

// "120 s", "250 ms"
std::string duration_text(std::chrono::milliseconds d) {
  const long long ms = d.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// "64 MiB", "1000 bytes"
std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = 1u << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

struct Transfer {
  Exchange ex;
  TransferDone done;
  CurlEasy easy;
  CurlSlist header_list;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string body;
  bool head_done = false;
  std::string location;
  int redirects = 0;
  std::size_t answer_limit = 0;                    // the largest body read
  bool too_large = false;                          // the body outgrew answer_limit
  std::chrono::milliseconds limit{0};              // total time on the wire, redirects included
  std::chrono::steady_clock::time_point deadline;  // set when it goes on the wire
  std::chrono::steady_clock::time_point queue_deadline;  // the latest it may wait for its turn
  bool on_wire = false;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (n > t->answer_limit - std::min(t->answer_limit, t->body.size())) {
    t->too_large = true;
    return 0;  // ends the transfer
  }
  t->body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // a new response head (an interim one may come first)
    t->head_done = false;
    t->location.clear();
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) t->head_done = true;
  } else if (line.size() > 9 && iequals(line.substr(0, 9), "location:")) {
    t->location = std::string(trim(line.substr(9)));
  }
  return size * count;
}

std::string header_line(const HeaderLine& h) {
  // "Name:" alone would make curl drop the header; "Name;" sends it with an empty value.
  if (trim(h.value).empty()) return h.name + ";";
  return h.name + ": " + h.value;
}

std::string failure_detail(const Transfer& t, CURLcode code) {
  std::string detail = t.errbuf[0] ? std::string(t.errbuf) : curl_easy_strerror(code);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  if (code == CURLE_OPERATION_TIMEDOUT) detail = "operation timeout: " + detail;
  return detail;
}

std::string read_error(const std::string& url, const std::string& detail) {
  return "error decoding response body for url (" + url + "): " + detail;
}

// Sets the easy handle up for the transfer's current hop. Returns an error text when the hop
// cannot start. A transfer's handle comes new or reset (see Engine::keep_handle); only a hop
// after a redirect has the previous hop's options to clear.
std::optional<std::string> prepare(Transfer& t) {
  CURL* e = t.easy.get();
  if (t.redirects > 0) curl_easy_reset(e);
  t.body.clear();
  t.location.clear();
  t.head_done = false;
  t.too_large = false;
  t.errbuf[0] = '\0';

  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
      t.deadline - std::chrono::steady_clock::now());
  if (remaining.count() <= 0) return "operation timeout: time limit reached before sending";

  curl_slist* list = nullptr;
  for (const auto& h : t.ex.headers) list = curl_slist_append(list, header_line(h).c_str());
  list = curl_slist_append(list, "Expect:");
  t.header_list.reset(list);

  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_CURLU, t.ex.target.url.get());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::max<long long>(1, remaining.count())));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list.get());
  // A declared length above the limit fails before any of the body is read.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.answer_limit));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);

  const std::string& m = t.ex.method;
  if (t.ex.body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.ex.body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.ex.body->data());
    if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (m == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  return std::nullopt;
}

// Whether the failed transfer's request may have reached the server. It provably did not when
// no connection was made, or when curl never began the request on the one it had (neither the
// moment before sending, pretransfer, nor any request bytes were recorded); a hop after a
// redirect follows a request that did.
bool may_have_left(const Transfer& t, CURLcode code) {
  if (t.redirects > 0) return true;
  if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
      code == CURLE_COULDNT_RESOLVE_PROXY)
    return false;
  long request_bytes = 0;
  curl_off_t pretransfer = 0;
  if (curl_easy_getinfo(t.easy.get(), CURLINFO_REQUEST_SIZE, &request_bytes) != CURLE_OK ||
      curl_easy_getinfo(t.easy.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer) != CURLE_OK)
    return true;
  return request_bytes > 0 || pretransfer > 0;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void drop_headers(std::vector<HeaderLine>& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const HeaderLine& h) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view n) { return iequals(h.name, n); });
  });
}

// Turns a redirect answer into the next hop. Returns an error text when it may not be followed.
std::optional<std::string> follow(Transfer& t, long status) {
  const std::string from = t.ex.target.text;
  if (++t.redirects > kMaxRedirects) return send_error(from, "too many redirects");
  auto next = resolve_redirect(t.ex.target, t.location);
  if (!next) return send_error(from, "redirect location is not a valid URL");
  if (!scheme_allowed(next->scheme)) {
    return send_error(
        from, "redirect to " + next->text + " refused: scheme " + next->scheme + " is not allowed");
  }
  if (!host_allowed(next->host, t.ex.allowed)) {
    return send_error(from, "redirect to " + next->text + " refused: host " + next->host +
                                " is not on the allow-list");
  }
  if (next->host != t.ex.target.host || next->port != t.ex.target.port) {
    drop_headers(t.ex.headers, {"Authorization", "Proxy-Authorization", "Cookie"});
  }
  if (status == 301 || status == 302 || status == 303) {
    if (t.ex.method != "GET") t.ex.method = "GET";
    t.ex.body.reset();
    drop_headers(t.ex.headers, {"Content-Type", "Content-Length", "Transfer-Encoding"});
  }
  t.ex.target = std::move(*next);
  return std::nullopt;
}

}  // namespace

class Transfers::Engine {
 public:
  explicit Engine(WireLimits limits) : limits_(limits) {
    ensure_curl_initialised();
    poller_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    ::epoll_ctl(poller_, EPOLL_CTL_ADD, wake_, &ev);
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, kMaxConnections);
    // Keep that many idle connections for reuse. The default follows the number of transfers
    // running at the moment, so a short lull between bursts closed connections the next burst
    // had to open again.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxConnections);
    // curl says which sockets to watch and when its next time-out falls; the loop tells it
    // which socket is ready, so no round costs work for the transfers that are waiting.
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    thread_ = std::thread([this] { loop(); });
  }

  ~Engine() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake();
    thread_.join();
    // The process is ending: requests still in flight are abandoned. Their completions are
    // neither called nor destroyed, since what they would reach (the shell's main context) may
    // already be gone; the memory goes with the process.
    for (auto& [easy, t] : active_) {
      curl_multi_remove_handle(multi_, easy);
      static_cast<void>(t.release());
    }
    for (auto& t : incoming_) static_cast<void>(t.release());
    for (auto& t : waiting_) static_cast<void>(t.release());
    curl_multi_cleanup(multi_);
    ::close(wake_);
    ::close(poller_);
  }

  void submit(std::unique_ptr<Transfer> t) {
    bool wake;
    {
      std::lock_guard lock(mutex_);
      // The loop takes every waiting transfer at once: only the first of a batch wakes it.
      wake = incoming_.empty();
      incoming_.push_back(std::move(t));
    }
    if (wake) this->wake();
  }

  // A handle for a new request: a finished one when there is one (its buffers are already
  // allocated), else a new one.
  CurlEasy take_handle() {
    {
      std::lock_guard lock(idle_mutex_);
      if (!idle_.empty()) {
        CurlEasy e = std::move(idle_.back());
        idle_.pop_back();
        return e;
      }
    }
    return CurlEasy(curl_easy_init());
  }

 private:
  void finish(std::unique_ptr<Transfer> t, TransferResult result) {
    try {
      t->done(std::move(result));
    } catch (...) {
      // A completion's failure must not stop the network thread.
    }
    keep_handle(std::move(t->easy));
  }

  // A finished handle is cleared of everything the request set on it and kept for the next.
  void keep_handle(CurlEasy e) {
    if (!e) return;
    curl_easy_reset(e.get());
    std::lock_guard lock(idle_mutex_);
    if (idle_.size() < static_cast<std::size_t>(kMaxConnections)) idle_.push_back(std::move(e));
  }

  // A new request goes on the wire when there is room and none waits before it; else it waits.
  void enqueue(std::unique_ptr<Transfer> t) {
    if (waiting_.empty() && active_.size() < limits_.slots) {
      begin(std::move(t));
      return;
    }
    waiting_.push_back(std::move(t));
  }

  // Fails the requests that waited too long, then puts waiting ones on the wire while there is
  // room, in the order they came.
  void admit() {
    const auto now = Clock::now();
    while (!waiting_.empty() && waiting_.front()->queue_deadline <= now) {
      std::unique_ptr<Transfer> t = std::move(waiting_.front());
      waiting_.pop_front();
      const std::string url = t->ex.target.text;
      finish(std::move(t),
             TransferFailure{false,
                             send_error(url, "no connection became free within " +
                                                 duration_text(limits_.queue_wait) + " (all " +
                                                 std::to_string(limits_.slots) +
                                                 " in use); the request was not sent "
                                                 "(queue timeout)"),
                             false});
    }
    while (!waiting_.empty() && active_.size() < limits_.slots) {
      std::unique_ptr<Transfer> t = std::move(waiting_.front());
      waiting_.pop_front();
      begin(std::move(t));
    }
  }

  // Puts the transfer's next hop on the wire; its time limit starts with the first.
  void begin(std::unique_ptr<Transfer> t) {
    if (!t->on_wire) {
      t->on_wire = true;
      t->deadline = Clock::now() + t->limit;
    }
    // A hop that cannot start was sent only when it follows a redirect.
    if (auto error = prepare(*t)) {
      auto url = t->ex.target.text;
      const bool sent = t->redirects > 0;
      finish(std::move(t), TransferFailure{false, send_error(url, *error), sent});
      return;
    }
    CURL* easy = t->easy.get();
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
      auto url = t->ex.target.text;
      const bool sent = t->redirects > 0;
      finish(std::move(t),
             TransferFailure{false, send_error(url, "cannot start the transfer"), sent});
      return;
    }
    active_.emplace(easy, std::move(t));
  }

  void completed(CURL* easy, CURLcode code) {
    auto it = active_.find(easy);
    if (it == active_.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    active_.erase(it);
    curl_multi_remove_handle(multi_, easy);

    const std::string url = t->ex.target.text;
    if (t->too_large || code == CURLE_FILESIZE_EXCEEDED) {
      finish(std::move(t), TransferFailure{true, read_error(url, "the answer is larger than " +
                                                                     size_text(t->answer_limit) +
                                                                     "; reading stopped")});
      return;
    }
    if (code != CURLE_OK) {
      const std::string detail = failure_detail(*t, code);
      const bool after_head = t->head_done;
      const bool sent = after_head || may_have_left(*t, code);
      finish(std::move(t),
             TransferFailure{after_head,
                             after_head ? read_error(url, detail) : send_error(url, detail), sent});
      return;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (is_redirect(status) && !t->location.empty()) {
      if (auto refused = follow(*t, status)) {
        finish(std::move(t), TransferFailure{false, *refused});
        return;
      }
      begin(std::move(t));
      return;
    }
    Answer answer{status, std::move(t->body), url};
    finish(std::move(t), std::move(answer));
  }

  void wake() {
    const std::uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  // curl's socket callback: watch `s` for what curl waits on, or no longer.
  static int on_socket(CURL*, curl_socket_t s, int what, void* self, void*) {
    const int poller = static_cast<Engine*>(self)->poller_;
    if (what == CURL_POLL_REMOVE) {
      ::epoll_ctl(poller, EPOLL_CTL_DEL, s, nullptr);  // already gone if curl closed it
      return 0;
    }
    epoll_event ev{};
    ev.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    ev.data.fd = s;
    if (::epoll_ctl(poller, EPOLL_CTL_MOD, s, &ev) != 0 && errno == ENOENT)
      ::epoll_ctl(poller, EPOLL_CTL_ADD, s, &ev);
    return 0;
  }

  // curl's timer callback: its next time-out, in milliseconds from now; -1 for none.
  static int on_timer(CURLM*, long timeout_ms, void* data) {
    auto* self = static_cast<Engine*>(data);
    if (timeout_ms < 0)
      self->timer_.reset();
    else
      self->timer_ = Clock::now() + std::chrono::milliseconds(timeout_ms);
    return 0;
  }

  // Until curl's next time-out or the first waiting request's, whichever comes first.
  int wait_ms() const {
    std::optional<Clock::time_point> next = timer_;
    if (!waiting_.empty() && (!next || waiting_.front()->queue_deadline < *next))
      next = waiting_.front()->queue_deadline;
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60000));
  }

  void loop() {
    epoll_event events[64];
    for (;;) {
      const int n = ::epoll_wait(poller_, events, 64, wait_ms());
      int running = 0;
      bool woken = false;
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wake_) {
          woken = true;
          continue;
        }
        const std::uint32_t e = events[i].events;
        const int mask = ((e & EPOLLIN) ? CURL_CSELECT_IN : 0) |
                         ((e & EPOLLOUT) ? CURL_CSELECT_OUT : 0) |
                         ((e & (EPOLLERR | EPOLLHUP)) ? CURL_CSELECT_ERR : 0);
        curl_multi_socket_action(multi_, fd, mask, &running);
      }
      if (woken) {
        std::uint64_t count = 0;
        while (::read(wake_, &count, sizeof count) < 0 && errno == EINTR) {
        }
        std::vector<std::unique_ptr<Transfer>> fresh;
        {
          std::lock_guard lock(mutex_);
          if (stop_) return;
          fresh.swap(incoming_);
        }
        for (auto& t : fresh) enqueue(std::move(t));
      }
      if (timer_ && *timer_ <= Clock::now()) {
        timer_.reset();
        curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode code = msg->data.result;
        completed(easy, code);
      }
      admit();
    }
  }

  using Clock = std::chrono::steady_clock;

  const WireLimits limits_;
  CURLM* multi_ = nullptr;
  int poller_ = -1;                         // epoll set: curl's sockets and wake_
  int wake_ = -1;                           // eventfd: new transfers, or the end
  std::optional<Clock::time_point> timer_;  // curl's next time-out (network thread only)
  std::mutex mutex_;
  bool stop_ = false;
  std::vector<std::unique_ptr<Transfer>> incoming_;
  std::deque<std::unique_ptr<Transfer>> waiting_;  // for their turn (network thread only)
  std::mutex idle_mutex_;
  std::vector<CurlEasy> idle_;                         // finished handles, reset
  std::map<CURL*, std::unique_ptr<Transfer>> active_;  // network thread only
  std::thread thread_;
};

Transfers::Transfers(WireLimits limits) : limits_(limits) {}
Transfers::~Transfers() = default;

Transfers::Engine& Transfers::engine() {
  std::call_once(started_, [this] { engine_ = std::make_unique<Engine>(limits_); });
  return *engine_;
}

std::string send_error(const std::string& url, const std::string& detail) {
  return "error sending request for url (" + url + "): " + detail;
}

std::string noting_sent(std::string text, bool sent) {
  const std::string_view phrase = sent ? "the request was sent" : "the request was not sent";
  if (text.find(phrase) == std::string::npos) text.append("; ").append(phrase);
  return text;
}

CurlEasy Transfers::new_client() { return engine().take_handle(); }

void Transfers::start(CurlEasy client, Exchange exchange, TransferDone done) {
  auto t = std::make_unique<Transfer>();
  t->limit = exchange.limit;
  t->answer_limit = limits_.answer_bytes;
  t->queue_deadline = std::chrono::steady_clock::now() + limits_.queue_wait;
  t->ex = std::move(exchange);
  t->done = std::move(done);
  t->easy = std::move(client);
  if (!t->easy) {
    t->done(TransferFailure{false, send_error(t->ex.target.text, "cannot create a client"), false});
    return;
  }
  engine().submit(std::move(t));
}

}  // namespace vt::net
