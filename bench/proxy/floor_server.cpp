// The loopback server of the proxy benchmark: answers every HTTP/1.1 request with the same small
// 200 response on kept-alive connections, from a few epoll threads sharing one listening socket,
// so that it is never what limits either side of the comparison. Prints "PORT=<n>" once it
// listens on 127.0.0.1 and runs until it is killed.
//
//   bench_proxy_floor_server [THREADS]      (default 2)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
};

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

void serve(int listener) {
  const int poll = epoll_create1(0);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLEXCLUSIVE;
  ev.data.fd = listener;
  epoll_ctl(poll, EPOLL_CTL_ADD, listener, &ev);
  std::unordered_map<int, Connection> connections;
  std::vector<epoll_event> events(256);
  char buffer[16384];
  auto drop = [&](int fd) {
    epoll_ctl(poll, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    connections.erase(fd);
  };
  for (;;) {
    const int n = epoll_wait(poll, events.data(), static_cast<int>(events.size()), -1);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener) {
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
        conn.in.erase(0, used);
        conn.out.append(kAnswer);
      }
      while (!conn.out.empty()) {
        const ssize_t sent = send(fd, conn.out.data(), conn.out.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;  // a full socket buffer: the client reads before it asks again
        conn.out.erase(0, static_cast<std::size_t>(sent));
      }
      if (closed) drop(fd);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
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
  std::fflush(stdout);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(serve, listener);
  for (auto& t : pool) t.join();
  return 0;
}
