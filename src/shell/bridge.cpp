// The invoke transport: the global scripts at document start in the top frame of our origin,
// and the script-message handler with reply that carries every invoke.
//
// Sender check: WebKit does not say which frame posted a message, and a handler of the default
// script world is reachable from any frame. The top-frame bridge therefore carries a secret
// made for this run, which only our injected script holds; a message without it, or one that
// arrives while the main frame is not on our origin, is refused.
#include <openssl/crypto.h>

#include "shell/internal.hpp"

namespace vt::shell::detail {
namespace {

constexpr std::string_view kSecretMarker = "@@VT_RUN_SECRET@@";
constexpr std::string_view kLinksMarker = "@@VT_OPEN_LINKS@@";

void replace_all(std::string& text, std::string_view marker, std::string_view value) {
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
}

struct JsReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ~JsReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

void send(JsReply& target, bool ok, const json& value) {
  json envelope = {{"ok", ok}, {ok ? "value" : "error", value}};
  std::string text = envelope.dump(-1, ' ', false, json::error_handler_t::replace);
  JSCValue* js = jsc_value_new_string(target.context, text.c_str());
  webkit_script_message_reply_return_value(target.reply, js);
  g_object_unref(js);
}

bool secrets_equal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void run_builtin(ShellApp& app, const std::string& name, json args,
                 const std::shared_ptr<Reply>& reply, const std::string& window_label,
                 const std::string& page_url) {
  // "plugin:{group}|{command}"
  std::string rest = name.substr(std::string_view("plugin:").size());
  auto bar = rest.find('|');
  if (bar == std::string::npos || bar == 0 || bar + 1 == rest.size()) {
    reply->reject("Command " + name + " not found");
    return;
  }
  std::string group = rest.substr(0, bar), command = rest.substr(bar + 1);
  std::string key = group + "." + command;
  std::optional<context::Grant> grant;
  if (app.context.authority) {
    context::InvokeSource source{window_label, window_label, true, page_url};
    grant = context::resolve_command(*app.context.authority, key, source);
  }
  if (!grant) {
    reply->reject("Command " + name + " not allowed");
    return;
  }
  Plugin* plugin = app.plugin(group);
  if (!plugin) {
    reply->reject("Command " + name + " not found");
    return;
  }
  PluginCall call{command, std::move(args), reply, *grant, app};
  if (!plugin->call(call)) reply->reject("Command " + name + " not supported");
}

namespace {

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* message,
                    gpointer data) {
  auto& app = *static_cast<ShellApp*>(data);
  auto target = std::shared_ptr<JsReply>(
      new JsReply{webkit_script_message_reply_ref(message),
                  JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
  auto reply = make_reply([target](bool ok, json v) { send(*target, ok, v); });

  const char* page = app.main ? webkit_web_view_get_uri(app.main->view()) : nullptr;
  std::string page_url = page ? page : "";
  json message_json;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message_json = json::parse(text, nullptr, false);
    g_free(text);
  }
  if (!message_json.is_object() || !message_json.contains("secret") ||
      !message_json["secret"].is_string() ||
      !secrets_equal(message_json["secret"].get<std::string>(), app.run_secret) ||
      !is_own_origin(page_url)) {
    reply->reject("invoke refused: not the application's own page");
    return TRUE;
  }
  auto cmd = message_json.find("cmd");
  if (cmd == message_json.end() || !cmd->is_string()) {
    reply->reject("invoke refused: no command name");
    return TRUE;
  }
  std::string name = cmd->get<std::string>();
  json args = message_json.value("args", json::object());
  if (args.is_null()) args = json::object();

  try {
    if (name.rfind("plugin:", 0) == 0) {
      run_builtin(app, name, std::move(args), reply, app.main->label(), page_url);
      return TRUE;
    }
    Invoke invoke{name, std::move(args), app.main->label(), reply};
    if (!app.handler || !app.handler(invoke)) reply->reject("Command " + name + " not found");
  } catch (const std::exception& e) {
    reply->reject(e.what());
  } catch (...) {
    reply->reject("internal error while running " + name);
  }
  return TRUE;
}

}  // namespace

WebKitUserContentManager* make_user_content(ShellApp& app) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* allow[] = {"app://localhost/*", nullptr};
  for (std::string_view source : app.context.global_scripts) {
    std::string text(source);
    replace_all(text, kSecretMarker, app.run_secret);
    replace_all(text, kLinksMarker, app.open_links_with_system_handler ? "true" : "false");
    WebKitUserScript* script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &app);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         nullptr);
  return content;
}

}  // namespace vt::shell::detail
