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

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The names of the parameters of a mailto: address ("?to=x&attach=y" -> "to", "attach"),
// percent-decoded.
std::vector<std::string> mailto_parameter_names(std::string_view url) {
  std::vector<std::string> names;
  const std::size_t query = url.find('?');
  if (query == std::string_view::npos) return names;
  std::string_view rest = url.substr(query + 1);
  rest = rest.substr(0, rest.find('#'));
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    std::string raw(pair.substr(0, pair.find('=')));
    char* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
    names.emplace_back(decoded ? decoded : raw);  // not decodable: compared as written
    g_free(decoded);
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return names;
}

}  // namespace

std::optional<std::string> address_refusal(std::string_view url) {
  if (url.size() > kMaxOpenedAddress) {
    return "the address is longer than " + std::to_string(kMaxOpenedAddress) + " bytes";
  }
  const std::size_t colon = url.find(':');
  const std::string_view scheme = url.substr(0, colon == std::string_view::npos ? 0 : colon);
  if (iequals(scheme, "mailto")) {
    // Some mail programs attach local files named in these parameters.
    for (const std::string& name : mailto_parameter_names(url)) {
      if (iequals(name, "attach") || iequals(name, "attachment")) {
        return "a mail address may not name attachments";
      }
    }
    return std::nullopt;
  }
  if (iequals(scheme, "http") || iequals(scheme, "https")) {
    // A user name or password before the host ("https://user:pass@host/") is refused.
    std::string_view rest = url.substr(colon + 1);
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      const std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
      if (authority.find('@') != std::string_view::npos) {
        return "an address with a user name or password";
      }
    }
  }
  return std::nullopt;
}

bool open_externally_if_allowed(ShellApp& app, const std::string& url) {
  if (!app.plugin("opener") || !app.context.authority || !app.main) return false;
  context::InvokeSource source{app.main->label(), app.main->label(), true, kStartUrl};
  auto grant = context::resolve_command(*app.context.authority, "opener.open_url", source);
  if (!grant || !grant->url_allowed(url) || address_refusal(url)) return false;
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
    if (auto why = address_refusal(address)) {
      const std::string shown =
          address.size() > 200 ? address.substr(0, 200) + "..." : address;  // never 100 KB back
      call.reply->reject("Not allowed to open url " + shown + ": " + *why);
      return true;
    }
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
