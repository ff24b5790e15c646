// Everything the shell needs to know about the application before it opens a window.
// Built once at start-up by build_app_context from tables generated at build time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/paths.hpp"

namespace vt::context {

// ---- embedded web assets -------------------------------------------------------------

struct EmbeddedAsset {
  std::string_view path;               // "/index.html", "/assets/..."
  std::span<const std::uint8_t> data;  // one complete Brotli stream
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

// Decodes one complete Brotli stream with the streaming decoder (4,096-byte output blocks).
// Nothing when the stream is truncated, malformed or followed by further bytes.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

// The media type of a served file, from its leading bytes and its (normalised) path.
std::string media_type(std::string_view path, std::span<const std::uint8_t> bytes);

// The leading-byte recogniser alone: a type, or nothing when no signature matches.
std::optional<std::string> sniff_media_type(std::span<const std::uint8_t> bytes);

// Steps of turning a request URL into a lookup path (exposed for tests and diagnostics).
// The path of a request URL after cutting the query/fragment, removing the origin, one trailing
// "/", percent-decoding and the empty-path default ("index.html").
std::string request_path(std::string_view url, std::string_view origin);
// The lookup key for a path: "/" joined segments, empty and "." segments dropped.
std::string asset_key(std::string_view path);

class AssetProvider {
 public:
  explicit AssetProvider(EmbeddedAssetTable table);
  // A set-up hook; nothing to do for a compiled-in table.
  void setup() const {}
  // Decompressed bytes of an entry, or nothing when absent or undecodable.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // Every entry's path and compressed bytes, in table order.
  const EmbeddedAssetTable& table() const { return table_; }
  // Content-security-policy hashes of an HTML file: none in this application.
  std::vector<std::string> csp_hashes(std::string_view /*key*/) const { return {}; }
  // Serves a request URL of the application's origin (e.g. "app://localhost/assets/x.js"),
  // with Access-Control-Allow-Origin set to `window_origin`.
  AssetResponse serve(std::string_view url, std::string_view origin,
                      std::string_view window_origin) const;

 private:
  EmbeddedAssetTable table_;
};

// ---- configuration -------------------------------------------------------------------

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

// ---- command authority ---------------------------------------------------------------

// A glob pattern ("?", "*", "**", bracket classes), matched case-sensitively against a label.
class GlobPattern {
 public:
  // Throws std::invalid_argument with the parser's description on invalid syntax.
  explicit GlobPattern(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  struct Token {
    enum Kind { kLiteral, kAnyChar, kAnyRun, kClass } kind;
    char literal = 0;
    bool negated = false;
    std::vector<std::pair<char, char>> ranges;
  };
  static Token make_token(Token::Kind kind) {
    Token t{kind, 0, false, {}};
    return t;
  }
  std::string text_;
  std::vector<Token> tokens_;
};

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
  std::vector<std::string> allowed_urls;  // patterns, e.g. "https://*"
  std::vector<std::string> denied_urls;

  // The path, resolved on its canonical form with $APPDATA = `appdata`, lies within the
  // allowed patterns (no "..", no symbolic link leading out, no foreign absolute path).
  // A relative path is taken relative to `appdata`. On success `canonical` receives the
  // path to open.
  bool path_allowed(const std::filesystem::path& requested, const std::filesystem::path& appdata,
                    std::filesystem::path* canonical = nullptr) const;
  // The URL, parsed, matches an allowed pattern (scheme compared case-insensitively).
  bool url_allowed(std::string_view url) const;
};

// A value of a scope: {"path": "$APPDATA/**"} or {"url": "https://*"}.
struct ScopeValue {
  std::string kind;  // "path" or "url"
  std::string value;
  bool operator==(const ScopeValue&) const = default;
};

struct GrantScope {
  std::vector<ScopeValue> allow, deny;
};

enum class ExecutionContext { kLocal, kRemote };

struct GrantedCommand {
  ExecutionContext context = ExecutionContext::kLocal;
  std::vector<std::string> remote_urls;  // glob patterns for a remote entry
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<std::uint64_t> scope;  // into CapabilitySet::command_scopes
};

struct CapabilitySet {
  std::map<std::string, std::vector<GrantedCommand>> granted;  // "group.command" -> entries
  std::map<std::string, std::vector<GrantedCommand>> refused;
  std::map<std::uint64_t, GrantScope> command_scopes;
  std::map<std::string, GrantScope> group_scopes;
  bool app_commands_listed = false;
};

struct CommandPermission {
  std::string identifier;
  std::optional<std::string> version, description;
  std::vector<std::string> commands_allow, commands_deny;
  std::optional<std::vector<ScopeValue>> scope_allow, scope_deny;
  std::optional<std::vector<std::string>> platforms;
};

struct PermissionBundle {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // "entry" or, in the core group, "group:default"
};

struct CommandGroup {
  std::optional<PermissionBundle> default_bundle;
  std::map<std::string, CommandPermission> permissions;
  std::map<std::string, PermissionBundle> bundles;
};

// Groups in the order they were inserted.
struct PermissionCatalogue {
  std::vector<std::pair<std::string, CommandGroup>> groups;
  const CommandGroup* find(std::string_view name) const;
};

class CommandAuthority {
 public:
  CommandAuthority(PermissionCatalogue catalogue, CapabilitySet capabilities);
  const PermissionCatalogue& catalogue() const { return catalogue_; }
  const CapabilitySet& capabilities() const { return capabilities_; }
  // The scope values as the command groups read them, cached on first use.
  std::vector<ScopeValue> command_scope_values(std::uint64_t scope, bool allow) const;
  std::vector<ScopeValue> group_scope_values(const std::string& group, bool allow) const;
  // Number of filled caches (for tests: all empty when the context is built).
  std::size_t cached_scope_count() const;

 private:
  PermissionCatalogue catalogue_;
  CapabilitySet capabilities_;
  mutable std::mutex mutex_;
  mutable std::map<std::pair<std::uint64_t, bool>, std::vector<ScopeValue>> command_cache_;
  mutable std::map<std::pair<std::string, bool>, std::vector<ScopeValue>> group_cache_;
};

// Decides a built-in command key ("fs.read_file", "opener.open_url", "path.join",
// "window.minimize", "recorder.start", ...): the grant, or nothing when refused.
// Thread-safe.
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

// A failure to build the context: only a defect of the build can cause it.
class ContextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The constants that build_app_context parses at run time. Tests replace them to show that a
// bad constant makes construction fail.
struct ContextConstants {
  std::string dev_url;
  std::string version;
  // When set, replaces the window pattern of every granted entry.
  std::optional<std::string> window_pattern;
};
ContextConstants default_context_constants();

// Tests only: replaces the constants that build_app_context(table) uses (std::nullopt restores the
// built-in ones), so that a test can drive the whole start-up with a bad constant.
void override_context_constants_for_tests(std::optional<ContextConstants> constants);

// Builds the context; throws ContextError on a defect of the build (a constant that does not
// parse). Nothing partial is returned.
AppContext build_app_context(EmbeddedAssetTable table);
AppContext build_app_context(EmbeddedAssetTable table, const ContextConstants& constants);

}  // namespace vt::context
