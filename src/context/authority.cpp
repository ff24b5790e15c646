// The command authority: deciding built-in commands and checking their path and URL scopes.
#include <algorithm>
#include <system_error>

#include "context/authority.hpp"
#include "context/configuration.hpp"

namespace vt::context {
namespace fs = std::filesystem;

namespace {

// Empty components vanish, so leading, trailing and doubled slashes make no difference: "/a//b/"
// gives "a" and "b".
std::vector<std::string> split_components(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool match_components(const std::vector<std::string>& pat, std::size_t pi,
                      const std::vector<std::string>& comps, std::size_t ci) {
  if (pi == pat.size()) return ci == comps.size();
  if (pat[pi] == "**") {
    if (pi + 1 == pat.size()) return ci < comps.size();  // one or more components below
    // k starts at ci, which is the case of "**" standing for nothing, and may reach comps.size()
    // so that the remaining pattern is also tried against an empty tail.
    for (std::size_t k = ci; k <= comps.size(); ++k) {
      if (match_components(pat, pi + 1, comps, k)) return true;
    }
    return false;
  }
  if (ci == comps.size()) return false;
  try {
    // The glob sees a single component, so "*" cannot reach across a slash here.
    if (!GlobPattern(pat[pi]).matches(comps[ci])) return false;
  } catch (const std::invalid_argument&) {
    return false;
  }
  return match_components(pat, pi + 1, comps, ci + 1);
}

// Whether the canonical path `canon` matches a path pattern such as "$APPDATA/**", with the
// variable standing for the canonical `appdata`.
bool path_matches(const fs::path& canon, std::string_view pattern, const fs::path& appdata) {
  fs::path base;
  std::string_view rest = pattern;
  if (pattern.starts_with('$')) {
    const std::size_t slash = std::min(pattern.find('/'), pattern.size());
    if (pattern.substr(1, slash - 1) != "APPDATA") return false;  // no other folder is granted
    base = appdata;
    rest = pattern.substr(slash);
  } else if (pattern.starts_with('/')) {
    base = "/";
  } else {
    return false;
  }
  // canon must lie within base, component by component
  auto b = base.begin();
  auto c = canon.begin();
  for (; b != base.end(); ++b, ++c) {
    if (b->empty()) continue;
    // Comparing whole components keeps "/data/app2" out of "/data/app", which a plain text prefix
    // would let in.
    if (c == canon.end() || *b != *c) return false;
  }
  std::vector<std::string> comps;
  for (; c != canon.end(); ++c) {
    if (!c->empty()) comps.push_back(c->string());
  }
  return match_components(split_components(rest), 0, comps, 0);
}

}  // namespace

// Checks the request as written, then canonicalises both it and appdata so that symbolic links in
// either are resolved before comparison. Any failure on the way refuses the path. With no allowed
// patterns, everything is refused.
bool Grant::path_allowed(const fs::path& requested, const fs::path& appdata,
                         fs::path* canonical) const {
  if (requested.empty() || appdata.empty() || !appdata.is_absolute()) return false;
  for (const auto& part : requested) {
    // Any ".." is refused, even in "a/../b", which would stay inside the folder.
    if (part == "..") return false;
  }
  // System calls end a path at the first NUL, so the file opened could differ from the path
  // compared.
  if (requested.native().find('\0') != std::string::npos) return false;
  const fs::path full = requested.is_absolute() ? requested : appdata / requested;
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(appdata, ec);
  if (ec) return false;
  // The weak form accepts a path whose last parts do not exist yet, so a file about to be created
  // can be checked too.
  const fs::path canon = fs::weakly_canonical(full, ec);
  if (ec) return false;
  // Denied patterns are tried first, so a path matched by both lists is refused.
  for (const auto& pattern : denied_paths) {
    if (path_matches(canon, pattern, base)) return false;
  }
  for (const auto& pattern : allowed_paths) {
    if (path_matches(canon, pattern, base)) {
      // Written only on success. Callers should open this path, because it is the one that was
      // matched.
      if (canonical) *canonical = canon;
      return true;
    }
  }
  return false;
}

// An address that does not parse is refused before any pattern is tried. Denied patterns win over
// allowed ones, and an empty allowed list refuses everything.
bool Grant::url_allowed(std::string_view url) const {
  Url parsed;
  try {
    parsed = parse_url(url);
  } catch (const std::invalid_argument&) {
    return false;
  }
  // The scheme is case-insensitive; the rest of the address is compared as written.
  const std::string normalized = parsed.scheme + std::string(url.substr(url.find(':')));
  auto any = [&](const std::vector<std::string>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
      try {
        return GlobPattern(p).matches(normalized);
      } catch (const std::invalid_argument&) {
        return false;
      }
    });
  };
  if (any(denied_urls)) return false;
  return any(allowed_urls);
}

// The pointer refers into groups and holds only while that vector is unchanged.
const CommandGroup* PermissionCatalogue::find(std::string_view name) const {
  for (const auto& [group_name, group] : groups) {
    if (group_name == name) return &group;
  }
  return nullptr;
}

CommandAuthority::CommandAuthority(PermissionCatalogue catalogue, CapabilitySet capabilities)
    : catalogue_(std::move(catalogue)), capabilities_(std::move(capabilities)) {}

// Allowed and denied values are cached under separate keys, and an unknown scope caches an empty
// list. The class never changes capabilities_ after construction, so entries cannot go stale. The
// result is a copy, which callers can use after the lock is released.
std::vector<ScopeValue> CommandAuthority::command_scope_values(std::uint64_t scope,
                                                               bool allow) const {
  std::lock_guard lock(mutex_);
  const auto key = std::make_pair(scope, allow);
  if (auto it = command_cache_.find(key); it != command_cache_.end()) return it->second;
  std::vector<ScopeValue> values;
  if (auto it = capabilities_.command_scopes.find(scope);
      it != capabilities_.command_scopes.end()) {
    values = allow ? it->second.allow : it->second.deny;
  }
  command_cache_.emplace(key, values);
  return values;
}

std::vector<ScopeValue> CommandAuthority::group_scope_values(const std::string& group,
                                                             bool allow) const {
  std::lock_guard lock(mutex_);
  const auto key = std::make_pair(group, allow);
  if (auto it = group_cache_.find(key); it != group_cache_.end()) return it->second;
  std::vector<ScopeValue> values;
  if (auto it = capabilities_.group_scopes.find(group); it != capabilities_.group_scopes.end()) {
    values = allow ? it->second.allow : it->second.deny;
  }
  group_cache_.emplace(key, values);
  return values;
}

// Counts cached lists, not scopes: one scope read for both allow and deny adds two.
std::size_t CommandAuthority::cached_scope_count() const {
  std::lock_guard lock(mutex_);
  return command_cache_.size() + group_cache_.size();
}

namespace {

// An entry applies when its context fits the page and a label matches. Local entries never serve
// remote pages, nor remote entries local ones, and a remote entry with no URL patterns applies to
// nothing.
bool entry_applies(const GrantedCommand& entry, const InvokeSource& source) {
  if (entry.context == ExecutionContext::kLocal) {
    if (!source.local) return false;
  } else {
    if (source.local) return false;
    const bool url_ok =
        std::any_of(entry.remote_urls.begin(), entry.remote_urls.end(), [&](const std::string& p) {
          try {
            return GlobPattern(p).matches(source.url);
          } catch (const std::invalid_argument&) {
            return false;
          }
        });
    if (!url_ok) return false;
  }
  const auto label_matches = [](const std::vector<GlobPattern>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const GlobPattern& p) { return p.matches(label); });
  };
  // Either label is enough: a window pattern covers every webview in that window, whatever the
  // webview is called.
  return label_matches(entry.webviews, source.webview_label) ||
         label_matches(entry.windows, source.window_label);
}

// Values of a kind other than "path" or "url" are dropped and grant nothing.
void add_values(Grant& grant, const std::vector<ScopeValue>& values, bool allow) {
  for (const auto& v : values) {
    if (v.kind == "path") {
      (allow ? grant.allowed_paths : grant.denied_paths).push_back(v.value);
    } else if (v.kind == "url") {
      (allow ? grant.allowed_urls : grant.denied_urls).push_back(v.value);
    }
  }
}

}  // namespace

// Merges the scopes of every entry that applies to the source, then adds those of the command's
// group. An entry without a scope still grants the command.
std::optional<Grant> resolve_command(const CommandAuthority& authority, std::string_view key,
                                     const InvokeSource& source) {
  const CapabilitySet& set = authority.capabilities();
  const std::string k(key);
  // Being listed as refused is final: the context and labels of the refused entries are not
  // consulted.
  if (set.refused.contains(k)) return std::nullopt;
  const auto it = set.granted.find(k);
  if (it == set.granted.end()) return std::nullopt;
  Grant grant;
  bool any = false;
  std::vector<std::uint64_t> scopes;
  for (const auto& entry : it->second) {
    if (!entry_applies(entry, source)) continue;
    any = true;
    // Several entries may share a scope; it is collected once so that its patterns are not added
    // repeatedly.
    if (entry.scope && std::find(scopes.begin(), scopes.end(), *entry.scope) == scopes.end()) {
      scopes.push_back(*entry.scope);
    }
  }
  // No applicable entry means refusal, which differs from a grant whose pattern lists are empty.
  if (!any) return std::nullopt;
  for (std::uint64_t s : scopes) {
    add_values(grant, authority.command_scope_values(s, true), true);
    add_values(grant, authority.command_scope_values(s, false), false);
  }
  // "fs.read_file" gives the group "fs"; a key without a dot is used whole.
  const std::string group = k.substr(0, k.find('.'));
  add_values(grant, authority.group_scope_values(group, true), true);
  add_values(grant, authority.group_scope_values(group, false), false);
  return grant;
}

}  // namespace vt::context
