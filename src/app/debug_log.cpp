#include "app/debug_log.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace vt::app {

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

  // The temporary directory is shared between users: never follow a link planted there,
  // create the file private to us, and append only to a regular file we own.
  const std::string path = std::string(g_get_tmp_dir()) + "/velmora_debug.log";
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return;
  }
  // One write of the whole line, so concurrent writers never mix lines; the loop only finishes
  // a partial write.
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
  ::close(fd);
}

}  // namespace vt::app
