// Everything the shell needs to know about the application before it opens a window.
// Built once at start-up by build_app_context from tables generated at build time.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "context/assets.hpp"
#include "context/authority.hpp"
#include "context/configuration.hpp"
#include "context/paths.hpp"

namespace vt::context {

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

// Builds the context; throws ContextError on a defect of the build (a constant that does not
// parse). Nothing partial is returned.
AppContext build_app_context(EmbeddedAssetTable table);
AppContext build_app_context(EmbeddedAssetTable table, const ContextConstants& constants);

}  // namespace vt::context
