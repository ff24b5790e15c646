// The application's per-user folders, formed from its identifier "com.velmora.app".
#pragma once

#include <filesystem>

namespace vt::context {

// "$APPDATA": the XDG data folder of the application (g_get_user_data_dir()/com.velmora.app).
// The file-system commands are scoped to it.
std::filesystem::path app_data_dir();

// The application's configuration folder (g_get_user_config_dir()/com.velmora.app); the secret
// store keeps secrets.enc here, outside the reach of the file-system grant.
std::filesystem::path app_config_dir();

}  // namespace vt::context
