// Temporary folders of the native tests: one per test (removed with it), and one per process
// for what GLib reads once (TMPDIR, where the debug log goes).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vt::testing {

// A fresh folder "/tmp/vt-<tag>-XXXXXX" (mode 0700), removed with everything in it when the
// object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view tag) : path_(make(tag)) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

  static std::filesystem::path make(std::string_view tag) {
    std::string pattern = "/tmp/vt-" + std::string(tag) + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make " + pattern);
    return pattern;
  }

 private:
  std::filesystem::path path_;
};

// The temporary folder of this test process: made on the first call, which points TMPDIR at it
// (GLib reads TMPDIR once per process, so call it before anything asks for the temporary
// folder); removed at exit.
inline const std::filesystem::path& process_tmp_dir() {
  // Never destroyed: the exit handler still needs it after static destructors ran.
  static const std::filesystem::path* const dir = [] {
    auto* made = new std::filesystem::path(TempDir::make("tmp"));
    ::setenv("TMPDIR", made->c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(process_tmp_dir(), ignored);
    });
    return made;
  }();
  return *dir;
}

// A user's home for one test: HOME and the XDG configuration, data, state and cache folders
// below a fresh temporary folder (the runtime folder too, when asked for), restored to what
// they were when the object goes.
class TempHome {
 public:
  explicit TempHome(std::string_view tag, bool runtime = false) : dir_(tag) {
    set("HOME", dir_.path());
    set("XDG_CONFIG_HOME", dir_ / "config");
    set("XDG_DATA_HOME", dir_ / "data");
    set("XDG_STATE_HOME", dir_ / "state");
    set("XDG_CACHE_HOME", dir_ / "cache");
    if (runtime) set("XDG_RUNTIME_DIR", dir_ / "run");
  }
  ~TempHome() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had)
        ::setenv(it->name.c_str(), it->value.c_str(), 1);
      else
        ::unsetenv(it->name.c_str());
    }
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return dir_ / relative;
  }

  // Sets one more variable for the object's lifetime.
  void set(const std::string& name, const std::filesystem::path& value) {
    const char* old = ::getenv(name.c_str());
    saved_.push_back({name, old != nullptr, old ? old : ""});
    ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };
  TempDir dir_;
  std::vector<Saved> saved_;
};

}  // namespace vt::testing
