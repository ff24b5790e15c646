// The tables that the build-time generator (tools/vtgen) emits from config/, web/, icons/ and
// the shell's scripts. Constant data only; build_app_context turns them into the context.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "context/app_context.hpp"

namespace vt::context::gen {

struct ScopeValueRow {
  std::string_view kind, value;
};

// The two flags tell an absent scope list from an empty one; the spans alone can't.
struct PermissionRow {
  std::string_view identifier;
  std::span<const std::string_view> allow, deny;
  bool has_scope_allow, has_scope_deny;
  std::span<const ScopeValueRow> scope_allow, scope_deny;
};

struct BundleRow {
  std::string_view identifier, description;
  std::span<const std::string_view> members;
};

// default_bundle is read only when has_default is set, so its content is irrelevant otherwise.
struct GroupRow {
  std::string_view name;
  bool has_default;
  BundleRow default_bundle;
  std::span<const PermissionRow> permissions;  // ascending identifier order
  std::span<const BundleRow> bundles;
};

// Serves both the granted and the refused table. A key may occur in several rows, each of which
// becomes a separate entry.
struct GrantRow {
  std::string_view key;
  bool local;
  std::span<const std::string_view> remote_urls, windows, webviews;
  std::uint64_t scope;  // 0: none
};

struct CommandScopeRow {
  std::uint64_t id;
  std::span<const ScopeValueRow> allow, deny;
};

struct GroupScopeRow {
  std::string_view group;
  std::span<const ScopeValueRow> allow, deny;
};

// The maximum sizes need a flag each, because a plain int has no value for "no limit".
struct WindowRow {
  std::string_view label, url, title;
  int width, height, min_width, min_height;
  bool has_max_width;
  int max_width;
  bool has_max_height;
  int max_height;
  bool center, resizable, maximizable, minimizable, closable, fullscreen, maximized, visible, focus,
      focusable, transparent, decorations, shadow, always_on_top, always_on_bottom,
      visible_on_all_workspaces, skip_taskbar, content_protected, create, drag_drop_enabled,
      incognito, zoom_hotkeys_enabled, use_https_scheme, javascript_disabled;
};

struct AppRow {
  std::string_view product_name, version, identifier;
  std::string_view dev_url, frontend_dist;
  bool with_global_script_interface;
  std::span<const std::string_view> bundle_icons;
  std::string_view authors, description, package_name;
};

// Views and spans own nothing, so the arrays and strings behind them must exist separately.
struct Tables {
  AppRow app;
  std::span<const WindowRow> windows;
  std::span<const GroupRow> groups;  // insertion order
  std::span<const GrantRow> granted, refused;
  std::span<const CommandScopeRow> command_scopes;
  std::span<const GroupScopeRow> group_scopes;
  bool app_commands_listed;
  int icon_width, icon_height;
  // Four bytes per pixel, so its length has to be icon_width * icon_height * 4.
  std::span<const std::uint8_t> icon_rgba;
  std::span<const std::string_view> global_scripts;
};

// The context keeps views into this data, among them the authors text and the icon pixels. The
// storage behind the reference must therefore outlive each context built from it.
const Tables& tables();

}  // namespace vt::context::gen
