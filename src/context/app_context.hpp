// Everything the shell needs to know about the application before it opens a window.
// Built once at start-up by build_app_context from tables generated at build time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::context {

// ---- embedded web assets -------------------------------------------------------------

struct EmbeddedAsset {
  std::string_view path;              // "/index.html", "/assets/..."
  std::span<const std::uint8_t> data; // one complete Brotli stream
};

struct EmbeddedAssetTable {
  std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::span<const EmbeddedAsset> entries;  // in perfect-hash order
  std::uint64_t key = 0;
};

// The table compiled into this program.
EmbeddedAssetTable embedded_asset_table();

// An answer of the application's origin, as plain data.
struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // includes Content-Type
  std::vector<std::uint8_t> body;
};

class AssetProvider {
 public:
  explicit AssetProvider(EmbeddedAssetTable table);
  // Decompressed bytes of an entry, or nothing when absent or undecodable.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // Every entry's path and compressed bytes, in table order.
  const EmbeddedAssetTable& table() const { return table_; }
  // Serves a request URL of the application's origin (e.g. "app://localhost/assets/x.js"),
  // with Access-Control-Allow-Origin set to `window_origin`.
  AssetResponse serve(std::string_view url, std::string_view origin,
                      std::string_view window_origin) const;

 private:
  EmbeddedAssetTable table_;
};

// ---- configuration -------------------------------------------------------------------

struct WindowSettings {
  std::string label;      // "main"
  std::string url;        // "index.html"
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool center = false;
  bool resizable = true;
  bool fullscreen = false;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  // further settings of the window are the implementer's; see config/app.json
};

struct Icon {
  int width = 0, height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string_view authors, description, package_name;
};

// Filled in by the configuration tables; members beyond these are the generator's business.
struct ApplicationConfig {
  std::string product_name, version, identifier;
  std::vector<WindowSettings> windows;
  std::string dev_url;        // parsed at build of the context
  std::string frontend_dist;  // location of the web files
  std::vector<std::string> bundle_icons;
  bool with_global_script_interface = true;
};

// ---- command authority ---------------------------------------------------------------

// Who invokes a built-in command.
struct InvokeSource {
  std::string_view window_label;   // "main"
  std::string_view webview_label;  // "main"
  bool local = true;               // the page is the application's own (top frame, our origin)
  std::string_view url;            // the page's URL
};

// A granted invocation, with the scopes it may use.
class Grant {
 public:
  std::vector<std::string> allowed_paths;  // patterns, e.g. "$APPDATA/**"
  std::vector<std::string> denied_paths;
  std::vector<std::string> allowed_urls;   // patterns, e.g. "https://*"
  std::vector<std::string> denied_urls;

  // The path, resolved on its canonical form with $APPDATA = `appdata`, lies within the
  // allowed patterns (no "..", no symbolic link leading out, no foreign absolute path).
  // On success `canonical` receives the path to open.
  bool path_allowed(const std::filesystem::path& requested, const std::filesystem::path& appdata,
                    std::filesystem::path* canonical = nullptr) const;
  // The URL, parsed, matches an allowed pattern (scheme compared case-insensitively).
  bool url_allowed(std::string_view url) const;
};

class CommandAuthority;  // defined by the generator-backed implementation

// Decides a built-in command key ("fs.read_file", "opener.open_url", "path.join",
// "window.minimize", "recorder.start", ...): the grant, or nothing when refused.
std::optional<Grant> resolve_command(const CommandAuthority& authority, std::string_view key,
                                     const InvokeSource& source);

// ---- the context ---------------------------------------------------------------------

struct AppContext {
  ApplicationConfig config;
  PackageIdentity package;
  std::optional<Icon> app_icon;  // absent
  Icon default_window_icon;      // 32 x 32 RGBA, 4,096 bytes
  std::shared_ptr<const CommandAuthority> authority;
  std::shared_ptr<const AssetProvider> assets;
  // The shell's script interface, then the file-system group's, then the opener group's.
  std::vector<std::string_view> global_scripts;
};

// Builds the context; throws (or terminates) only on a defect of the build.
AppContext build_app_context(EmbeddedAssetTable table);

}  // namespace vt::context
