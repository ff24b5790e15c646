#include "base/debug_log.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

namespace vt {

namespace {

// An open log file and what it was opened as. The descriptor is closed when the last line
// written through it is done.
struct OpenLog {
  OpenLog(int f, dev_t d, ino_t i) : fd(f), dev(d), ino(i) {}
  OpenLog(const OpenLog&) = delete;
  OpenLog& operator=(const OpenLog&) = delete;
  ~OpenLog() { ::close(fd); }
  const int fd;
  const dev_t dev;
  const ino_t ino;
};

const std::string& log_path() {
  static const std::string* path =
      new std::string(std::string(g_get_tmp_dir()) + "/velmora_debug.log");
  return *path;
}

std::shared_ptr<OpenLog> open_log() {
  // The temporary directory is shared between users: never follow a link planted there,
  // create the file private to us, and append only to a regular file we own.
  int fd;
  do {
    fd = ::open(log_path().c_str(),
                O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<OpenLog>(fd, st.st_dev, st.st_ino);
}

// The file is kept open between lines, and used only while the log's name still leads to it:
// a file removed or replaced under that name is opened afresh.
std::shared_ptr<OpenLog> current_log() {
  static std::mutex* mutex = new std::mutex;  // threads may still log while the process ends
  static auto* kept = new std::shared_ptr<OpenLog>;
  std::shared_ptr<OpenLog> log;
  {
    std::lock_guard lock(*mutex);
    log = *kept;
  }
  struct stat st {};
  if (log && ::lstat(log_path().c_str(), &st) == 0 && st.st_dev == log->dev &&
      st.st_ino == log->ino)
    return log;
  log = open_log();
  std::lock_guard lock(*mutex);
  *kept = log;
  return log;
}

}  // namespace

void debug_log(std::string_view message) {
  // The time, local, "%H:%M:%S" plus truncated milliseconds.
  const auto now = std::chrono::system_clock::now();
  const auto since_epoch = now.time_since_epoch();
  const std::time_t seconds =
      static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(since_epoch).count());
  const long millis =
      static_cast<long>(std::chrono::floor<std::chrono::milliseconds>(since_epoch).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d.%03ld] ", local.tm_hour, local.tm_min,
                local.tm_sec, millis < 0 ? millis + 1000 : millis);

  std::string line;
  line.reserve(message.size() + 20);
  line += stamp;
  line += message;
  line += '\n';

  const std::shared_ptr<OpenLog> log = current_log();
  if (!log) return;
  const int fd = log->fd;
  // One write of the whole line, so other writers to the file never mix lines; the loop only
  // finishes a partial write.
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace vt
