// File system (read_file) and path (resolve_directory, join) commands. Reads are confined to
// the grant's path scope, checked on the canonical path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "shell/internal.hpp"

namespace vt::shell::detail {
namespace {

std::optional<std::string> base_directory(const ShellApp& app, const std::string& name) {
  if (name == "AppData" || name == "AppLocalData") return app.dirs.app_data;
  if (name == "AppConfig") return app.dirs.app_config;
  if (name == "AppCache") return app.dirs.app_cache;
  if (name == "Temp") return std::string(g_get_tmp_dir());
  if (name == "Home") return std::string(g_get_home_dir());
  return std::nullopt;
}

std::string base64(const std::vector<unsigned char>& bytes) {
  gchar* text = g_base64_encode(bytes.data(), bytes.size());
  std::string out = text;
  g_free(text);
  return out;
}

// The largest file read_file hands out (far above any recording the page reads back).
constexpr std::size_t kMaxReadBytes = 64u << 20;

// The bytes of a regular file, opened without following a link and without waiting: a FIFO,
// a device or a socket at the name is refused at once, as is a file above kMaxReadBytes.
std::optional<std::vector<unsigned char>> read_regular_file(const std::filesystem::path& file,
                                                            std::string& why) {
  auto refuse = [&why](std::string reason) -> std::optional<std::vector<unsigned char>> {
    why = std::move(reason);
    return std::nullopt;
  };
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return refuse(std::strerror(errno));
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  struct stat st {};
  if (fstat(fd, &st) != 0) return refuse(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
  const std::string too_large = "larger than " + std::to_string(kMaxReadBytes >> 20) + " MiB";
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxReadBytes) return refuse(too_large);
  std::vector<unsigned char> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  unsigned char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(std::strerror(errno));
    if (n == 0) break;
    // a file that grows while it is read is held to the same limit
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxReadBytes) {
      return refuse(too_large);
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

class FsPlugin final : public Plugin {
 public:
  std::string_view group() const override { return "fs"; }

  bool call(PluginCall& call) override {
    if (call.command != "read_file") return false;
    const json& args = call.args;
    auto path = args.is_object() ? args.find("path") : args.end();
    if (path == args.end() || !path->is_string()) {
      call.reply->reject("read_file: the path must be a string");
      return true;
    }
    std::filesystem::path requested = path->get<std::string>();
    auto options = args.find("options");
    if (options != args.end() && options->is_object() && options->contains("baseDir") &&
        !(*options)["baseDir"].is_null()) {
      const json& base = (*options)["baseDir"];
      auto dir =
          base.is_string() ? base_directory(call.app, base.get<std::string>()) : std::nullopt;
      if (!dir) {
        call.reply->reject("read_file: unknown base directory " + base.dump());
        return true;
      }
      if (requested.is_absolute()) {
        call.reply->reject("forbidden path: " + requested.string());
        return true;
      }
      requested = std::filesystem::path(*dir) / requested;
    }
    std::filesystem::path canonical;
    if (!call.grant.path_allowed(requested, call.app.dirs.app_data, &canonical)) {
      call.reply->reject("forbidden path: " + path->get<std::string>());
      return true;
    }
    spawn([canonical, shown = path->get<std::string>(), reply = call.reply] {
      std::string why;
      auto bytes = read_regular_file(canonical, why);
      if (!bytes) {
        reply->reject("failed to read file " + shown + ": " + why);
        return;
      }
      reply->resolve(base64(*bytes));
    });
    return true;
  }
};

class PathPlugin final : public Plugin {
 public:
  std::string_view group() const override { return "path"; }

  bool call(PluginCall& call) override {
    const json& args = call.args;
    if (call.command == "resolve_directory") {
      auto dir = args.is_object() ? args.find("directory") : args.end();
      if (dir == args.end() || !dir->is_string()) {
        call.reply->reject("resolve_directory: the directory must be a string");
        return true;
      }
      auto path = base_directory(call.app, dir->get<std::string>());
      if (!path) {
        call.reply->reject("resolve_directory: unknown base directory " + dir->get<std::string>());
        return true;
      }
      call.reply->resolve(*path);
      return true;
    }
    if (call.command == "join") {
      auto paths = args.is_object() ? args.find("paths") : args.end();
      if (paths == args.end() || !paths->is_array()) {
        call.reply->reject("join: the paths must be a list of strings");
        return true;
      }
      std::filesystem::path joined;
      for (const auto& part : *paths) {
        if (!part.is_string()) {
          call.reply->reject("join: the paths must be a list of strings");
          return true;
        }
        joined /= part.get<std::string>();
      }
      call.reply->resolve(joined.lexically_normal().string());
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }
std::unique_ptr<Plugin> make_path_plugin() { return std::make_unique<PathPlugin>(); }

}  // namespace vt::shell::detail
