// Small HTTP/1.1 servers on a loopback address of the test's choosing, for what the stand-in
// cannot show: answers held until the test lets them go, connections cut after the request,
// and a listener whose connections never complete.
//
//   vt::testing::LoopbackServer server;           // on 127.0.0.1, a port of its own
//   server.url("/hold/a")                         // held until server.release()
//   server.url("/close")                          // the request is read, then the connection cut
//   server.url("/anything")                       // answers 200 at once, the body is the path
//   server.arrivals()                             // the paths, in the order they arrived
//
// A thread per connection, each ended (its socket shut down) by the destructor.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vt::testing {

// A listening socket on `address`, port chosen by the kernel.
inline int loopback_listener(const std::string& address, int backlog, int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    throw std::runtime_error("test: cannot listen on " + address);
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

class LoopbackServer {
 public:
  explicit LoopbackServer(std::string address = "127.0.0.1") : address_(std::move(address)) {
    listener_ = loopback_listener(address_, 128, &port_);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      released_ = true;
      for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (auto& t : connections_) t.join();
    for (int fd : sockets_) ::close(fd);
    ::close(listener_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string origin() const { return "http://" + address_ + ":" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }

  // The request paths as they arrived (a held one included).
  std::vector<std::string> arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

  // Lets every held answer, and every later one, go.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard lock(mutex_);
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      sockets_.push_back(fd);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Requests of one kept-alive connection, one after the other.
  void serve(int fd) {
    std::string in;
    char buf[4096];
    for (;;) {
      std::size_t head_end;
      while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        in.append(buf, static_cast<std::size_t>(n));
      }
      const std::string head = in.substr(0, head_end);
      std::size_t length = 0;
      for (std::size_t at = head.find("\r\n"); at != std::string::npos;
           at = head.find("\r\n", at + 2)) {
        const std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
        if (line.size() > 15 && strncasecmp(line.c_str(), "content-length:", 15) == 0)
          length = std::stoul(line.substr(15));
      }
      while (in.size() < head_end + 4 + length) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        in.append(buf, static_cast<std::size_t>(n));
      }
      in.erase(0, head_end + 4 + length);
      const std::size_t sp = head.find(' ');
      const std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
      {
        std::unique_lock lock(mutex_);
        arrivals_.push_back(path);
        if (path.starts_with("/close")) {  // cut; the destructor closes the socket
          ::shutdown(fd, SHUT_RDWR);
          return;
        }
        if (path.starts_with("/hold")) changed_.wait(lock, [&] { return released_; });
        if (stopping_) return;
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                 std::to_string(path.size()) + "\r\n\r\n" + path;
      if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
    }
  }

  std::string address_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool released_ = false;
  std::vector<int> sockets_;
  std::vector<std::thread> connections_;
  std::vector<std::string> arrivals_;
};

// A listener whose backlog is full: a new connection to it is never accepted and never
// completes (its handshake is not answered), so a client waits until its time limit.
class UnansweredListener {
 public:
  UnansweredListener() {
    listener_ = loopback_listener("127.0.0.1", 0, &port_);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    // A backlog of 0 still queues one connection: these fill it.
    for (int i = 0; i < 2; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_.push_back(fd);
    }
  }
  ~UnansweredListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  UnansweredListener(const UnansweredListener&) = delete;
  UnansweredListener& operator=(const UnansweredListener&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace vt::testing
