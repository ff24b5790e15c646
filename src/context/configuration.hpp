// The application configuration as the build compiled it: window, identity, security, build and
// bundle settings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::context {

struct WindowSettings {
  std::string label;  // "main"
  std::string url;    // "index.html"
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool center = false;
  bool resizable = true;
  bool fullscreen = false;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  // further settings of the window (the shell's defaults unless config/app.json says otherwise)
  bool create = true;
  std::optional<int> max_width, max_height;
  std::optional<int> x, y;
  bool maximizable = true, minimizable = true, closable = true;
  bool maximized = false;
  bool focusable = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false, always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;  // not set: the shell decides
  bool javascript_disabled = false;
};

struct Icon {
  int width = 0, height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

// Semantic Versioning 2.0.0; throws std::invalid_argument with the parser's description.
SemVer parse_semver(std::string_view text);
// Precedence order (build metadata ignored): negative, zero or positive.
int compare_semver(const SemVer& a, const SemVer& b);

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string_view authors, description, package_name;
};

// A parsed absolute URL (the development address).
struct Url {
  std::string scheme, host;
  int port = -1;  // -1 when the URL names none
  std::string path, query, fragment;
};
// Throws std::invalid_argument with the parser's description.
Url parse_url(std::string_view text);

struct SecuritySettings {
  std::optional<std::string> csp, dev_csp;  // none
  bool shell_csp_additions = false;         // off for every directive
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;  // empty
  std::string pattern = "direct";         // pages talk to the shell directly, no isolation layer
  std::vector<std::string> capabilities;  // none named in the configuration
  std::vector<std::pair<std::string, std::string>> headers;  // no extra headers
};

struct BuildSettings {
  std::string dev_url_text;
  Url dev_url;
  std::string frontend_dist;  // a directory, relative to config/
  bool remove_unused_commands = false;
};

struct BundleSettings {
  bool active = true;
  std::string targets = "all";
  std::vector<std::string> icons;  // five paths, packaging only
  std::string webview_install_mode = "downloadBootstrapper(silent)";
  std::optional<int> android_min_sdk = 24;
};

// Filled in by the configuration tables; members beyond these are the generator's business.
struct ApplicationConfig {
  std::string product_name, version, identifier;
  std::optional<std::string> main_binary_name;  // not set
  std::vector<WindowSettings> windows;
  std::string dev_url;        // parsed at build of the context (build.dev_url)
  std::string frontend_dist;  // location of the web files
  std::vector<std::string> bundle_icons;
  bool with_global_script_interface = true;
  SecuritySettings security;
  BuildSettings build;
  BundleSettings bundle;
  bool macos_private_api = false;
  bool gtk_application_id = false;
  std::map<std::string, std::string> plugins;  // plugin name -> settings; empty
};

}  // namespace vt::context
