// Installation settings: one JSON file supplied with the installation.
// Looked up as $VT_INSTALLATION, else installation.json beside the executable, else
// /etc/velmora-torvane/installation.json. Read once, on first use, from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/command.hpp"

namespace vt::installation {

// The whole settings object ({} when no file could be read).
const json& settings();

// A top-level text setting, or nothing (a missing setting is logged once, by name only).
std::optional<std::string> text(std::string_view key);

// A native-only text setting (under "native"); never part of the page's view.
std::optional<std::string> native_text(std::string_view key);

// The proxy's allow-list entries 1 to 6 (setting "proxy_allowed_hosts"), in order.
std::vector<std::string> allowed_hosts();

// The page's view: every setting but "native", as a script that sets
// window.__VT_INSTALLATION__ before the modules run.
std::string web_script();

// Tests: forget what was read, so the next call reads the file again.
void reset_for_tests();

}  // namespace vt::installation
