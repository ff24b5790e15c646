// File system (read_file) and path (resolve_directory, join) commands. Reads are confined to
// the grant's path scope, checked on the canonical path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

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
      int fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      struct stat st {};
      if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = errno;
        if (fd >= 0) ::close(fd);
        reply->reject("failed to read file " + shown + ": " +
                      (fd >= 0 ? std::string("not a regular file") : std::strerror(err)));
        return;
      }
      std::vector<unsigned char> bytes;
      unsigned char chunk[65536];
      for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          int err = errno;
          ::close(fd);
          reply->reject("failed to read file " + shown + ": " + std::strerror(err));
          return;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
      }
      ::close(fd);
      reply->resolve(base64(bytes));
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
