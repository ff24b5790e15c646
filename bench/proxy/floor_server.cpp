// The loopback server of the proxy benchmark: answers every HTTP/1.1 request with the same small
// 200 response on kept-alive connections, from a few epoll threads sharing the listening sockets,
// so that it is never what limits either side of the comparison. Prints "PORT=<n>" for each port
// it listens on (on 127.0.0.1; each is another host to a client) and runs until it is killed.
// Besides the fixed answer:
//   /stall...   never answered (held until the client closes the connection)
//   /held       {"held":N}: the requests held now, over every port
//   /drop-held  closes every connection with a held request (their clients see it cut)
//   /bytes/N    N bytes of "x" (text/plain) with their Content-Length
//
//   bench_proxy_floor_server [THREADS] [PORTS]      (defaults 2 and 1)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::string_view kAnswer =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: application/json\r\n"
    "Content-Length: 11\r\n"
    "Connection: keep-alive\r\n"
    "\r\n"
    "{\"ok\":true}";

struct Connection {
  std::string in;
  std::string out;
  std::size_t out_done = 0;  // the bytes of `out` already sent
  int held = 0;              // requests of this connection never to be answered
  bool writing = false;      // waiting for room in the socket buffer
};

std::atomic<int> g_held{0};
std::vector<int> g_drop_wakes;  // one eventfd per serving thread: drop the held connections

// The answer to one request, by its target.
std::string answer_for(std::string_view request, Connection& conn) {
  const std::size_t sp = request.find(' ');
  const std::string_view target = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
  if (target.starts_with("/stall")) {
    ++conn.held;
    ++g_held;
    return {};
  }
  auto answer = [](std::string_view type, std::string body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: keep-alive\r\n\r\n" + body;
  };
  if (target == "/drop-held") {
    for (int w : g_drop_wakes) {
      const std::uint64_t one = 1;
      if (write(w, &one, sizeof one) < 0) std::perror("floor server");
    }
    return answer("application/json", "{}");
  }
  if (target == "/held")
    return answer("application/json", "{\"held\":" + std::to_string(g_held) + "}");
  if (target.starts_with("/bytes/")) {
    return answer("text/plain", std::string(std::strtoul(target.data() + 7, nullptr, 10), 'x'));
  }
  return std::string(kAnswer);
}

// The length of the first complete request in `in` (head and Content-Length body), or 0.
std::size_t complete_request(const std::string& in) {
  const std::size_t head = in.find("\r\n\r\n");
  if (head == std::string::npos) return 0;
  std::size_t body = 0;
  for (std::size_t line = in.find("\r\n") + 2; line < head;) {
    const std::size_t end = in.find("\r\n", line);
    if (end - line > 15 && strncasecmp(in.data() + line, "content-length:", 15) == 0) {
      body = std::strtoul(in.c_str() + line + 15, nullptr, 10);
    }
    line = end + 2;
  }
  return in.size() >= head + 4 + body ? head + 4 + body : 0;
}

void serve(const std::vector<int>& listeners, int drop_wake) {
  const int poll = epoll_create1(0);
  epoll_event wev{};
  wev.events = EPOLLIN;
  wev.data.fd = drop_wake;
  epoll_ctl(poll, EPOLL_CTL_ADD, drop_wake, &wev);
  for (int listener : listeners) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.fd = listener;
    epoll_ctl(poll, EPOLL_CTL_ADD, listener, &ev);
  }
  std::unordered_map<int, Connection> connections;
  std::vector<epoll_event> events(256);
  char buffer[16384];
  auto drop = [&](int fd) {
    epoll_ctl(poll, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    g_held -= connections[fd].held;
    connections.erase(fd);
  };
  for (;;) {
    const int n = epoll_wait(poll, events.data(), static_cast<int>(events.size()), -1);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == drop_wake) {
        std::uint64_t count = 0;
        if (read(drop_wake, &count, sizeof count) < 0) std::perror("floor server");
        std::vector<int> held;
        for (const auto& [c, conn] : connections) {
          if (conn.held > 0) held.push_back(c);
        }
        for (int c : held) drop(c);
        continue;
      }
      if (std::find(listeners.begin(), listeners.end(), fd) != listeners.end()) {
        const int listener = fd;
        for (;;) {
          const int c = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (c < 0) break;
          const int one = 1;
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          epoll_event cev{};
          cev.events = EPOLLIN | EPOLLRDHUP;
          cev.data.fd = c;
          epoll_ctl(poll, EPOLL_CTL_ADD, c, &cev);
          connections[c];
        }
        continue;
      }
      Connection& conn = connections[fd];
      bool closed = (events[i].events & (EPOLLHUP | EPOLLERR)) != 0;
      for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
          conn.in.append(buffer, static_cast<std::size_t>(got));
          continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
        break;
      }
      while (const std::size_t used = complete_request(conn.in)) {
        conn.out.append(answer_for(std::string_view(conn.in).substr(0, used), conn));
        conn.in.erase(0, used);
      }
      while (conn.out_done < conn.out.size()) {
        const ssize_t sent = send(fd, conn.out.data() + conn.out_done,
                                  conn.out.size() - conn.out_done, MSG_NOSIGNAL);
        if (sent <= 0) break;  // a full socket buffer: the rest goes when there is room
        conn.out_done += static_cast<std::size_t>(sent);
      }
      if (conn.out_done == conn.out.size()) {
        conn.out.clear();
        conn.out_done = 0;
      }
      if (const bool writing = !conn.out.empty(); writing != conn.writing && !closed) {
        conn.writing = writing;
        epoll_event cev{};
        cev.events = EPOLLIN | EPOLLRDHUP | (writing ? EPOLLOUT : 0u);
        cev.data.fd = fd;
        epoll_ctl(poll, EPOLL_CTL_MOD, fd, &cev);
      }
      if (closed) drop(fd);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  const int ports = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  std::vector<int> listeners;
  for (int p = 0; p < ports; ++p) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1024) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("floor server");
      return 1;
    }
    std::printf("PORT=%d\n", ntohs(address.sin_port));
    listeners.push_back(listener);
  }
  std::fflush(stdout);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) g_drop_wakes.push_back(eventfd(0, EFD_CLOEXEC));
  for (int i = 0; i < threads; ++i) pool.emplace_back(serve, std::cref(listeners), g_drop_wakes[i]);
  for (auto& t : pool) t.join();
  return 0;
}
