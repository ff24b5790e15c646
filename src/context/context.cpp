// build_app_context: the AppContext assembled from the generated tables.
#include <mutex>
#include <string>

#include "context/app_context.hpp"
#include "context/tables.hpp"

namespace vt::context {
namespace {

// Copies the views into owning strings, so the result no longer depends on the table's storage. An
// empty list gives an empty vector.
std::vector<std::string> copy_strings(std::span<const std::string_view> list) {
  return std::vector<std::string>(list.begin(), list.end());
}

std::vector<ScopeValue> copy_values(std::span<const gen::ScopeValueRow> rows) {
  std::vector<ScopeValue> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(ScopeValue{std::string(r.kind), std::string(r.value)});
  return out;
}

PermissionBundle copy_bundle(const gen::BundleRow& row) {
  return PermissionBundle{std::string(row.identifier), std::string(row.description),
                          copy_strings(row.members)};
}

// Copies one row into WindowSettings field by field. The row has no column for x, y, user_agent or
// devtools, so these keep the defaults of WindowSettings. A setting added to both types takes
// effect only once it is also assigned here.
WindowSettings window_from(const gen::WindowRow& r) {
  WindowSettings w;
  w.label = std::string(r.label);
  w.url = std::string(r.url);
  w.title = std::string(r.title);
  w.width = r.width;
  w.height = r.height;
  w.min_width = r.min_width;
  w.min_height = r.min_height;
  // The flag decides whether a limit exists, not the number. With the flag clear the optional
  // stays unset, whatever the row holds, and with it set even 0 counts as a limit.
  if (r.has_max_width) w.max_width = r.max_width;
  if (r.has_max_height) w.max_height = r.max_height;
  w.center = r.center;
  w.resizable = r.resizable;
  w.maximizable = r.maximizable;
  w.minimizable = r.minimizable;
  w.closable = r.closable;
  w.fullscreen = r.fullscreen;
  w.maximized = r.maximized;
  w.visible = r.visible;
  w.focus = r.focus;
  w.focusable = r.focusable;
  w.transparent = r.transparent;
  w.decorations = r.decorations;
  w.shadow = r.shadow;
  w.always_on_top = r.always_on_top;
  w.always_on_bottom = r.always_on_bottom;
  w.visible_on_all_workspaces = r.visible_on_all_workspaces;
  w.skip_taskbar = r.skip_taskbar;
  w.content_protected = r.content_protected;
  w.create = r.create;
  w.drag_drop_enabled = r.drag_drop_enabled;
  w.incognito = r.incognito;
  w.zoom_hotkeys_enabled = r.zoom_hotkeys_enabled;
  w.use_https_scheme = r.use_https_scheme;
  w.javascript_disabled = r.javascript_disabled;
  return w;
}

// Turns one row of the granted or refused table into a GrantedCommand. The constants are needed
// because they can replace the window patterns that the row names.
GrantedCommand grant_from(const gen::GrantRow& row, const ContextConstants& constants) {
  GrantedCommand g;
  g.context = row.local ? ExecutionContext::kLocal : ExecutionContext::kRemote;
  g.remote_urls = copy_strings(row.remote_urls);
  for (auto pattern : row.windows) {
    // A window_pattern in the constants replaces each window pattern of the row. The count is
    // kept: a row with three patterns gets three equal ones, and a row with none still gets none.
    const std::string text = constants.window_pattern.value_or(std::string(pattern));
    try {
      g.windows.emplace_back(text);
    } catch (const std::invalid_argument& e) {
      // Rethrown as ContextError with the command's key, since the parser's own text gives only a
      // position inside the pattern.
      throw ContextError("failed to parse the window pattern \"" + text + "\" of the command \"" +
                         std::string(row.key) + "\": " + e.what());
    }
  }
  // Web-view patterns come from the row alone; the window_pattern override doesn't touch them.
  for (auto pattern : row.webviews) {
    try {
      g.webviews.emplace_back(pattern);
    } catch (const std::invalid_argument& e) {
      throw ContextError("failed to parse the web-view pattern \"" + std::string(pattern) +
                         "\": " + e.what());
    }
  }
  // 0 marks a row without a scope, so g.scope then keeps its initial state instead of naming scope
  // 0.
  if (row.scope != 0) g.scope = row.scope;
  return g;
}

}  // namespace

// Takes the address and version from the generated tables and leaves window_pattern unset, so the
// patterns of the rows apply as they stand.
ContextConstants default_context_constants() {
  const auto& t = gen::tables();
  return ContextConstants{std::string(t.app.dev_url), std::string(t.app.version), std::nullopt};
}

AppContext build_app_context(EmbeddedAssetTable table) {
  return build_app_context(table, default_context_constants());
}

// Fills a local context step by step and returns it only when each step has succeeded. A bad
// address, version or pattern ends in a ContextError, and the half-built context is dropped. The
// address, version and window patterns are taken from the constants, the remaining settings from
// the tables.
AppContext build_app_context(EmbeddedAssetTable table, const ContextConstants& constants) {
  const gen::Tables& t = gen::tables();
  AppContext ctx;
  ApplicationConfig& config = ctx.config;

  // 1. identity
  config.product_name = std::string(t.app.product_name);
  // Only the text is stored here. Step 7 parses the same constant, so config.version and
  // package.version describe one version.
  config.version = constants.version;
  config.identifier = std::string(t.app.identifier);

  // 2. the window list
  for (const auto& row : t.windows) config.windows.push_back(window_from(row));

  // 3. build settings: the development address is parsed here
  config.dev_url = constants.dev_url;
  config.build.dev_url_text = constants.dev_url;
  try {
    config.build.dev_url = parse_url(constants.dev_url);
  } catch (const std::invalid_argument& e) {
    throw ContextError("failed to parse the development address \"" + constants.dev_url +
                       "\": " + e.what());
  }
  config.frontend_dist = std::string(t.app.frontend_dist);
  config.build.frontend_dist = config.frontend_dist;

  // 4. bundle icons
  config.bundle_icons = copy_strings(t.app.bundle_icons);
  config.bundle.icons = config.bundle_icons;

  // 5. security, plugin and other settings keep their declared values (no policy, no
  //    freezing, no asset protocol, no extra headers, no plugin settings)
  config.with_global_script_interface = t.app.with_global_script_interface;

  // 6. the asset provider
  ctx.assets = std::make_shared<const AssetProvider>(table);

  // 7. package identity, from a fresh copy of the version text
  {
    const std::string version_text = constants.version;
    try {
      ctx.package.version = parse_semver(version_text);
    } catch (const std::invalid_argument& e) {
      throw ContextError("failed to parse the version \"" + version_text + "\": " + e.what());
    }
  }
  ctx.package.name = std::string(t.app.product_name);
  // These three are views, unlike the name above, which is copied. They point into the generated
  // tables, whose text must therefore outlive the context.
  ctx.package.authors = t.app.authors;
  ctx.package.description = t.app.description;
  ctx.package.package_name = t.app.package_name;

  // 8. the permission catalogue, group by group in insertion order
  PermissionCatalogue catalogue;
  for (const auto& g : t.groups) {
    CommandGroup group;
    // The row's default_bundle means something only when has_default is set; otherwise the group's
    // own default stays as constructed.
    if (g.has_default) group.default_bundle = copy_bundle(g.default_bundle);
    for (const auto& p : g.permissions) {
      CommandPermission perm;
      perm.identifier = std::string(p.identifier);
      perm.commands_allow = copy_strings(p.allow);
      perm.commands_deny = copy_strings(p.deny);
      // The flag keeps a scope list that is present but empty apart from one that is absent, which
      // the span's length alone couldn't show.
      if (p.has_scope_allow) perm.scope_allow = copy_values(p.scope_allow);
      if (p.has_scope_deny) perm.scope_deny = copy_values(p.scope_deny);
      // std::move is only a cast here. The key is built from perm.identifier before perm's
      // contents are moved into the value.
      group.permissions.emplace(perm.identifier, std::move(perm));
    }
    for (const auto& b : g.bundles)
      group.bundles.emplace(std::string(b.identifier), copy_bundle(b));
    catalogue.groups.emplace_back(std::string(g.name), std::move(group));
  }

  // 9. the capability set; every window pattern is parsed
  CapabilitySet set;
  // Several rows may share a key. The first one creates the list and later ones append to it, so
  // grants stay in table order.
  for (const auto& row : t.granted)
    set.granted[std::string(row.key)].push_back(grant_from(row, constants));
  // Refusals go through the same conversion, so a window_pattern override changes which windows
  // they cover, too.
  for (const auto& row : t.refused)
    set.refused[std::string(row.key)].push_back(grant_from(row, constants));
  for (const auto& s : t.command_scopes) {
    set.command_scopes.emplace(s.id, GrantScope{copy_values(s.allow), copy_values(s.deny)});
  }
  for (const auto& s : t.group_scopes) {
    set.group_scopes.emplace(std::string(s.group),
                             GrantScope{copy_values(s.allow), copy_values(s.deny)});
  }
  set.app_commands_listed = t.app_commands_listed;

  // 10. the authority, with empty scope caches
  ctx.authority = std::make_shared<const CommandAuthority>(std::move(catalogue), std::move(set));

  // 11. icons and global scripts
  ctx.app_icon = std::nullopt;
  // The icon holds a span, not a copy: its pixels stay in the table's storage and must live as
  // long as the icon is used.
  ctx.default_window_icon = Icon{t.icon_width, t.icon_height, t.icon_rgba};
  ctx.global_scripts.assign(t.global_scripts.begin(), t.global_scripts.end());
  return ctx;
}

}  // namespace vt::context
