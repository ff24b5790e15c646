// Opener: opens an address with the system's handler, under the opener's URL scope.
#include <gio/gio.h>

#include "shell/internal.hpp"

namespace vt::shell::detail {

bool launch_default_handler(const std::string& url, std::string* error) {
  GError* err = nullptr;
  // The address goes to GIO as one argument; no shell ever parses it.
  gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err);
  if (!ok) {
    if (error) *error = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return false;
  }
  return true;
}

bool open_externally_if_allowed(ShellApp& app, const std::string& url) {
  if (!app.plugin("opener") || !app.context.authority || !app.main) return false;
  context::InvokeSource source{app.main->label(), app.main->label(), true, kStartUrl};
  auto grant = context::resolve_command(*app.context.authority, "opener.open_url", source);
  if (!grant || !grant->url_allowed(url)) return false;
  std::string error;
  if (!launch_default_handler(url, &error)) {
    g_warning("cannot open %s: %s", url.c_str(), error.c_str());
    return false;
  }
  return true;
}

namespace {

class OpenerPlugin final : public Plugin {
 public:
  std::string_view group() const override { return "opener"; }

  bool call(PluginCall& call) override {
    if (call.command != "open_url") return false;
    const json& args = call.args;
    auto url = args.is_object() ? args.find("url") : args.end();
    if (url == args.end() || !url->is_string()) {
      call.reply->reject("open_url: the url must be a string");
      return true;
    }
    auto with = args.find("with");
    if (with != args.end() && !with->is_null()) {
      call.reply->reject("open_url: opening with a named program is not allowed");
      return true;
    }
    std::string address = url->get<std::string>();
    if (!call.grant.url_allowed(address)) {
      call.reply->reject("Not allowed to open url " + address);
      return true;
    }
    std::string error;
    if (!launch_default_handler(address, &error)) {
      call.reply->reject("Failed to open url " + address + ": " + error);
      return true;
    }
    call.reply->resolve(nullptr);
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace vt::shell::detail
