// The application's per-user folders, formed from its identifier "com.velmora.app".
// Resolved from the environment on every call ($XDG_DATA_HOME / $XDG_CONFIG_HOME, else the
// defaults below $HOME), so a process that changes them, as tests do, sees the change.
#pragma once

#include <filesystem>

namespace vt::context {

// "$APPDATA": the XDG data folder of the application ($XDG_DATA_HOME, else ~/.local/share,
// joined with the identifier). The file-system commands are scoped to it.
std::filesystem::path app_data_dir();

// The application's configuration folder ($XDG_CONFIG_HOME, else ~/.config, joined with the
// identifier); the secret store keeps secrets.enc here, outside the reach of the file-system
// grant. Both are empty when the user has no home folder.
std::filesystem::path app_config_dir();

}  // namespace vt::context
