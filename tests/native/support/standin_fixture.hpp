// The loopback stand-in server as a child process of a test binary.
//
//   auto& s = vt::testing::Standin::shared();   // started on first use, stopped at exit
//   s.reset();                                   // journal, scripts and state emptied
//   std::string url = s.url("/http/echo");
//   json j = s.journal();                        // what arrived, in order
//   s.script({{"path", "/x"}, {"status", 500}});  s.set_state({{"key", "value"}});
//
// The server is tests/standin/server.js (or $VT_STANDIN_SERVER), run with `node` from PATH.
// Control calls use a plain blocking libcurl request of their own.
#pragma once

#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/command.hpp"

namespace vt::testing {

// Runs an asynchronous operation and waits for its outcome (at most a minute, so that a lost
// completion fails the test instead of hanging it).
inline Outcome await_outcome(const std::function<void(Completion)>& start) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  start([promise](Outcome o) { promise->set_value(std::move(o)); });
  if (future.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
    return Outcome::failure("test: no outcome within a minute");
  return future.get();
}

// Checks `done` every 10 ms until it holds; false when it still did not after 20 seconds.
template <typename Done>
bool wait_until(Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class Standin {
 public:
  using json = nlohmann::json;

  // One server per test binary.
  static Standin& shared() {
    static Standin instance;
    return instance;
  }

  Standin() { start(); }
  ~Standin() { stop(); }
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return origin() + std::string(path); }

  // One control call: /__standin/{what}; answers the parsed JSON (null for an empty body).
  json control(const std::string& method, const std::string& what, const json& body = nullptr) {
    std::string out;
    CURL* e = curl_easy_init();
    const std::string target = url("/__standin/" + what);
    const std::string payload = body.is_null() ? std::string() : body.dump();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(e, CURLOPT_URL, target.c_str());
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    if (method != "GET") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, payload.c_str());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    }
    curl_easy_setopt(
        e, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
          static_cast<std::string*>(u)->append(d, s * n);
          return s * n;
        });
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &out);
    const CURLcode rc = curl_easy_perform(e);
    curl_slist_free_all(headers);
    curl_easy_cleanup(e);
    if (rc != CURLE_OK) throw std::runtime_error("stand-in control call failed: " + what);
    return out.empty() ? json(nullptr) : json::parse(out);
  }

  void reset() { control("POST", "reset", json::object()); }
  json journal() { return control("GET", "journal"); }
  void clear_journal() { control("DELETE", "journal"); }
  void script(const json& s) { control("POST", "script", s); }
  json state() { return control("GET", "state"); }
  void set_state(const json& s) { control("POST", "state", s); }

 private:
  static std::string find_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const std::string dir(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    throw std::runtime_error(name + " not found in PATH");
  }

  static std::string server_script() {
    if (const char* env = std::getenv("VT_STANDIN_SERVER"); env && *env) return env;
    const auto tests = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    return (tests / "standin" / "server.js").lexically_normal().string();
  }

  void start() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string node = find_in_path("node");
    const std::string script = server_script();
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      // Only async-signal-safe calls from here on. The server dies with the test process.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      const char* argv[] = {node.c_str(), script.c_str(), "--port", "0", nullptr};
      ::execv(node.c_str(), const_cast<char* const*>(argv));
      ::_exit(127);
    }
    pid_ = pid;
    ::close(out[1]);
    out_fd_ = out[0];

    // Wait for "STANDIN_PORT=<port>".
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (port_ == 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out_fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[256];
      const ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
      const auto at = seen.find("STANDIN_PORT=");
      const auto end = at == std::string::npos ? at : seen.find('\n', at);
      if (end != std::string::npos) port_ = std::stoi(seen.substr(at + 13, end - at - 13));
    }
    if (port_ == 0) {
      stop();
      throw std::runtime_error("the stand-in did not start: " + seen);
    }
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (out_fd_ >= 0) {
      ::close(out_fd_);
      out_fd_ = -1;
    }
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
};

}  // namespace vt::testing
