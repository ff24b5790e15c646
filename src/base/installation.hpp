// Installation settings: one JSON file supplied with the installation.
// Looked up as $VT_INSTALLATION, else installation.json beside the executable, else
// /etc/velmora-torvane/installation.json. The program reads it once at start and hands the
// settings to what needs them.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/command.hpp"

namespace vt::installation {

// The settings of one installation. Thread-safe.
class Settings {
 public:
  // Reads the installation's file; no settings ({}) when none could be read (that is logged).
  static std::shared_ptr<const Settings> load();

  explicit Settings(json settings);

  // The whole settings object.
  const json& all() const { return settings_; }

  // A top-level text setting, or nothing (a missing setting is logged once, by name only).
  std::optional<std::string> text(std::string_view key) const;

  // A native-only text setting (under "native"); never part of the page's view.
  std::optional<std::string> native_text(std::string_view key) const;

  // The proxy's allow-list entries 1 to 6 (setting "proxy_allowed_hosts"), in order.
  std::vector<std::string> allowed_hosts() const;

  // The page's view: every setting but "native", as a script that sets
  // window.__VT_INSTALLATION__ before the modules run.
  std::string web_script() const;

 private:
  void report_missing(std::string_view key) const;

  const json settings_;
  mutable std::mutex mutex_;
  mutable std::set<std::string, std::less<>> reported_;  // missing settings already logged
};

}  // namespace vt::installation
