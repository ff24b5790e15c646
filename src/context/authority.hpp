// The command authority: which built-in commands a page may call, from the capability set and
// the permission catalogue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::context {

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

}  // namespace vt::context
