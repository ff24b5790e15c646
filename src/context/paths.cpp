/*
 * Resolves an XDG base folder and joins the application identifier to it; the folder itself is
 * neither created nor checked. An empty base passes through as an empty path.
 */
#include "context/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "context/tables.hpp"

namespace vt::context {
namespace {

// An XDG base folder: the variable when it holds an absolute path, else $HOME/<fallback>.
std::filesystem::path xdg_base(const char* variable, const char* fallback) {
  // A relative value is ignored, just like an unset one.
  if (const char* v = std::getenv(variable); v && *v == '/') return v;
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    home = pw->pw_dir;
  }
  if (home.empty()) return {};
  return std::filesystem::path(home) / fallback;
}

std::filesystem::path under(const std::filesystem::path& base) {
  // Without this test the join would yield a relative path made of the identifier alone.
  if (base.empty()) return {};
  return base / std::string(gen::tables().app.identifier);
}

}  // namespace

std::filesystem::path app_data_dir() { return under(xdg_base("XDG_DATA_HOME", ".local/share")); }

std::filesystem::path app_config_dir() { return under(xdg_base("XDG_CONFIG_HOME", ".config")); }

}  // namespace vt::context
