/*
 * Finds the installation's JSON settings, keeps them as one unchanging object and answers lookups
 * from it. The first candidate file that opens decides; when none opens or its text is unusable,
 * the settings are an empty object instead of an error. Lookups then report a missing setting
 * once, to standard error and the debug log, and give nothing or an empty list. Only the set of
 * names already reported changes after construction, so the mutex guards that alone.
 */
#include "base/installation.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>

#include "base/debug_log.hpp"

namespace vt::installation {
namespace {

std::filesystem::path executable_dir() {
  char buf[PATH_MAX];
  // readlink adds no terminating NUL, so one byte of the buffer is kept back for it.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path();
}

std::vector<std::filesystem::path> candidates() {
  std::vector<std::filesystem::path> out;
  if (const char* env = std::getenv("VT_INSTALLATION"); env && *env) {
    out.emplace_back(env);
    return out;  // an explicit choice is not second-guessed
  }
  if (auto dir = executable_dir(); !dir.empty()) out.push_back(dir / "installation.json");
  out.emplace_back("/etc/velmora-torvane/installation.json");
  return out;
}

json read_settings() {
  for (const auto& path : candidates()) {
    std::ifstream in(path);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    json parsed = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    // A file that opens ends the search: malformed text or a top-level array gives {} and the next
    // candidate is not tried.
    if (parsed.is_object()) return parsed;
    std::cerr << "installation settings unreadable: " << path.string() << "\n";
    debug_log("installation settings unreadable: " + path.string());
    return json::object();
  }
  std::cerr << "installation settings not found\n";
  debug_log("installation settings not found");
  return json::object();
}

std::optional<std::string> text_in(const json& obj, std::string_view key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(std::string(key));
  // An empty text counts as missing, so a returned value is never empty.
  if (it == obj.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::shared_ptr<const Settings> Settings::load() {
  return std::make_shared<const Settings>(read_settings());
}

Settings::Settings(json settings)
    : settings_(settings.is_object() ? std::move(settings) : json::object()) {}

void Settings::report_missing(std::string_view key) const {
  {
    // The lock is released before the message is written, so slow output holds up no other lookup.
    std::lock_guard lock(mutex_);
    if (!reported_.emplace(key).second) return;
  }
  std::cerr << "installation setting missing: " << key << "\n";
  debug_log("installation setting missing: " + std::string(key));
}

std::optional<std::string> Settings::text(std::string_view key) const {
  auto value = text_in(settings_, key);
  if (!value) report_missing(key);
  return value;
}

std::optional<std::string> Settings::native_text(std::string_view key) const {
  auto it = settings_.find("native");
  auto value = it == settings_.end() ? std::nullopt : text_in(*it, key);
  // The prefix keeps native.x and a top-level x apart among the names already reported.
  if (!value) report_missing(std::string("native.") + std::string(key));
  return value;
}

std::vector<std::string> Settings::allowed_hosts() const {
  std::vector<std::string> out;
  auto it = settings_.find("proxy_allowed_hosts");
  if (it == settings_.end() || !it->is_array()) {
    report_missing("proxy_allowed_hosts");
    return out;
  }
  // An entry that is not a string becomes an empty one instead of being dropped, so later entries
  // keep their positions.
  for (const auto& h : *it) out.push_back(h.is_string() ? h.get<std::string>() : std::string());
  return out;
}

std::string Settings::web_script() const {
  json web = json::object();
  for (auto it = settings_.begin(); it != settings_.end(); ++it) {
    // Names starting with an underscore are held back from the page as well.
    if (it.key() == "native" || it.key().starts_with("_")) continue;
    web[it.key()] = it.value();
  }
  // dump() escapes nothing that could close the script element; guard "</" anyway.
  std::string body = web.dump();
  std::string safe;
  safe.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '<') {
      safe += "\\u003c";
    } else {
      safe += body[i];
    }
  }
  return "window.__VT_INSTALLATION__ = Object.freeze(" + safe + ");\n";
}

}  // namespace vt::installation
