// Single instance: a lock file and a Unix socket in a user-private folder. The first launch
// holds the lock and listens; a later launch connects, checks that the listener runs as the
// same user, hands over its arguments and working directory, waits for the answer and ends.
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "shell/contain.hpp"
#include "shell/internal.hpp"

namespace vt::shell::detail {
namespace {

constexpr std::size_t kMaxPayload = 64 * 1024;

struct Listener {
  ShellApp* app;
  SecondInstanceCallback callback;
  int fd;
};

std::runtime_error failure(const std::string& what) {
  return std::runtime_error("single instance: " + what);
}

std::runtime_error sys_failure(const std::string& what) {
  return failure(what + ": " + std::strerror(errno));
}

// Creates the folder if needed and makes sure it is ours alone.
void private_folder(const std::string& dir) {
  std::string parent = dir.substr(0, dir.rfind('/'));
  g_mkdir_with_parents(parent.c_str(), 0700);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw sys_failure("cannot create " + dir);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) throw sys_failure("cannot inspect " + dir);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    throw failure(dir + " is not a folder of the current user");
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    throw sys_failure("cannot restrict " + dir);
  }
}

bool peer_is_same_user(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) throw failure("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

void set_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one line of at most `limit` bytes; nothing when it is longer, broken or times out.
std::optional<std::string> read_line(int fd, std::size_t limit) {
  std::string data;
  char buf[4096];
  while (data.size() <= limit) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    auto nl = data.find('\n');
    if (nl != std::string::npos) {
      if (nl > limit) return std::nullopt;
      return data.substr(0, nl);
    }
  }
  return std::nullopt;
}

std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

void hand_to_worker(Listener* listener, int peer) {
  spawn([listener, peer] {
    auto line = read_line(peer, kMaxPayload);
    json payload = line ? json::parse(*line, nullptr, false) : json();
    if (!payload.is_object()) {
      ::close(peer);
      return;
    }
    std::vector<std::string> args;
    if (payload.contains("args") && payload["args"].is_array()) {
      for (const auto& a : payload["args"]) {
        if (a.is_string()) args.push_back(a.get<std::string>());
      }
    }
    std::string cwd = payload.value("cwd", json("")).is_string() ? payload.value("cwd", "") : "";
    post_to_main([listener, peer, args = std::move(args), cwd = std::move(cwd)]() mutable {
      try {
        if (listener->callback) listener->callback(*listener->app, std::move(args), std::move(cwd));
      } catch (...) {
      }
      write_all(peer, "ok\n");
      ::close(peer);
    });
  });
}

gboolean on_connection(gint fd, GIOCondition, gpointer data) {
  auto* listener = static_cast<Listener*>(data);
  int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return G_SOURCE_CONTINUE;
  if (!peer_is_same_user(peer)) {
    ::close(peer);
    return G_SOURCE_CONTINUE;
  }
  set_timeout(peer, 5);
  if (!contain("a second instance", [&] { hand_to_worker(listener, peer); })) ::close(peer);
  return G_SOURCE_CONTINUE;
}

void hand_over(const std::string& socket_path) {
  auto addr = socket_address(socket_path);
  // The running instance may still be starting: it takes the lock before it listens.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int fd = -1;
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw sys_failure("socket");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    int err = errno;
    ::close(fd);
    if (std::chrono::steady_clock::now() > deadline) {
      errno = err;
      throw sys_failure("cannot reach the running instance");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!peer_is_same_user(fd)) {
    ::close(fd);
    throw failure("the running instance belongs to another user");
  }
  set_timeout(fd, 10);
  char* cwd = g_get_current_dir();
  json payload = {{"args", own_arguments()}, {"cwd", cwd}};
  g_free(cwd);
  std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  if (text.size() > kMaxPayload) {
    payload["args"] = json::array();
    text = payload.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  }
  bool sent = write_all(fd, text);
  auto answer = sent ? read_line(fd, 16) : std::nullopt;
  ::close(fd);
  if (!answer || *answer != "ok") throw failure("the running instance did not answer");
}

}  // namespace

bool claim_single_instance(ShellApp& app, SecondInstanceCallback callback) {
  const std::string& dir = app.dirs.runtime;
  private_folder(dir);
  std::string lock_path = dir + "/instance.lock";
  std::string socket_path = dir + "/instance.sock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) throw sys_failure("cannot open " + lock_path);
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(lock);
    if (err != EWOULDBLOCK) {
      errno = err;
      throw sys_failure("cannot lock " + lock_path);
    }
    hand_over(socket_path);
    return false;
  }
  // First instance: the lock stays held (and its descriptor open) until the process ends.
  ::unlink(socket_path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw sys_failure("socket");
  auto addr = socket_address(socket_path);
  mode_t old = ::umask(077);
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (bound != 0 || ::listen(fd, 8) != 0) throw sys_failure("cannot listen on " + socket_path);
  auto* listener = new Listener{&app, std::move(callback), fd};  // lives as long as the process
  g_unix_fd_add(fd, G_IO_IN, on_connection, listener);
  return true;
}

}  // namespace vt::shell::detail
