// Another process that holds a lock file with flock, as a second instance of the program would:
// a child process takes the lock and keeps it until release() (or the object's end).
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vt::testing {

class LockHolder {
 public:
  // Returns once the child holds the lock on `lock` (made when missing).
  explicit LockHolder(const std::filesystem::path& lock) {
    const std::string path = lock.string();  // nothing but system calls after the fork
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
      throw std::runtime_error("no pipe for the lock holder");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("no lock holder process");
    if (pid_ == 0) {
      ::close(to_child[1]);  // else the child would keep its own pipe open
      ::close(from_child[0]);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'h' : 'x';
      if (::write(from_child[1], &c, 1) != 1) ::_exit(1);
      // Holds the lock until the parent closes its end of the pipe (or ends).
      while (::read(to_child[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    release_ = to_child[1];
    char c = 0;
    const bool held = ::read(from_child[0], &c, 1) == 1 && c == 'h';
    ::close(from_child[0]);
    if (!held) {
      release();
      throw std::runtime_error("the lock holder could not take " + path);
    }
  }
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Ends the child, and with it its hold of the lock; returns once it has ended.
  void release() {
    if (release_ < 0) return;
    ::close(release_);
    release_ = -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

}  // namespace vt::testing
