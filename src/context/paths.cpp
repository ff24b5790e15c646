#include "context/paths.hpp"

#include <glib.h>

#include <string>

#include "context/tables.hpp"

namespace vt::context {

std::filesystem::path app_data_dir() {
  return std::filesystem::path(g_get_user_data_dir()) / std::string(gen::tables().app.identifier);
}

std::filesystem::path app_config_dir() {
  return std::filesystem::path(g_get_user_config_dir()) / std::string(gen::tables().app.identifier);
}

}  // namespace vt::context
