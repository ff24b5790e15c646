// The invoke transport: the global scripts at document start in the top frame of our origin,
// and the script-message handler with reply that carries every invoke.
//
// Sender check: WebKit does not say which frame posted a message, and a handler of the default
// script world is reachable from any frame. The top-frame bridge therefore carries a secret
// made for this run, which only our injected script holds; a message without it, or one that
// arrives while the main frame is not on our origin, is refused.
//
// A text answer above kLargeAnswer does not go into the reply: WebKit would hold it again as a
// script value and once more serialized for the web process. The text is held here under a
// token made for it, the reply names the token, and the bridge fetches the text once from
// kAnswerPath, served straight from the held text, which is freed as soon as it is read. An
// answer whose page has left is dropped, and so is one not fetched within kHoldSeconds.
#include <libsoup/soup.h>
#include <malloc.h>
#include <openssl/crypto.h>

#include <atomic>
#include <unordered_map>

#include "base/record.hpp"
#include "base/text.hpp"
#include "shell/contain.hpp"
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
  ShellApp* app;
  std::uint64_t page;  // the page that asked (see HeldAnswers::page)
  ~JsReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// Text answers above this size are fetched by the page (see above); answers above it give the
// memory they took back to the system once they are sent.
constexpr std::size_t kLargeAnswer = 1u << 20;

// How long a held answer waits for its fetch, which the bridge starts as soon as it has the reply.
constexpr guint kHoldSeconds = 60;

// Returns freed memory to the system a second after a large answer, when WebKit has passed it on
// and let go of its own copies (answers close together share one).
void trim_soon() {
  static std::atomic<bool> scheduled = false;
  if (scheduled.exchange(true)) return;
  g_timeout_add(
      1000,
      [](gpointer) -> gboolean {
        scheduled = false;
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void log(ShellApp& app, const std::string& line) {
  if (app.log) app.log(line);
}

}  // namespace

struct HeldAnswers {
  struct Held {
    std::unique_ptr<std::string> text;
    guint expiry;  // the source that drops it unfetched
  };
  std::unordered_map<std::string, Held> held;  // by token
  std::uint64_t page = 0;                      // counts the pages the main frame committed

  ~HeldAnswers() {
    for (auto& [token, h] : held) g_source_remove(h.expiry);
  }
};

namespace {

HeldAnswers& held_answers(ShellApp& app) {
  if (!app.held_answers) app.held_answers = std::make_shared<HeldAnswers>();
  return *app.held_answers;
}

void dropped(ShellApp& app, std::size_t bytes, const char* why) {
  log(app, "ANSWER DROPPED " + std::to_string(bytes) + " bytes, " + why);
  trim_soon();
}

struct Expiry {
  ShellApp* app;
  std::string token;
};

gboolean on_expired(gpointer data) {
  auto* expiry = static_cast<Expiry*>(data);
  contain("an unfetched answer", [&] {
    HeldAnswers& answers = held_answers(*expiry->app);
    auto it = answers.held.find(expiry->token);
    if (it == answers.held.end()) return;
    const std::size_t bytes = it->second.text->size();
    answers.held.erase(it);  // its source is this one, which ends now
    dropped(*expiry->app, bytes, "not fetched in time");
  });
  return G_SOURCE_REMOVE;
}

// Holds the text for the page's fetch; the token that names it.
std::string hold(ShellApp& app, std::string text) {
  HeldAnswers& answers = held_answers(app);
  std::string token = random_hex(16);
  const guint expiry = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kHoldSeconds, on_expired, new Expiry{&app, token},
      [](gpointer data) { delete static_cast<Expiry*>(data); });
  answers.held.emplace(token,
                       HeldAnswers::Held{std::make_unique<std::string>(std::move(text)), expiry});
  return token;
}

// Whether the answer goes to the page by fetch: a text above kLargeAnswer that the page's UTF-8
// decoder reads back exactly (well-formed, and no byte order mark at its start, which the
// decoder would take off).
bool fetched_apart(bool ok, const ordered_json& value) {
  if (!ok || !value.is_string()) return false;
  const std::string& s = value.get_ref<const std::string&>();
  return s.size() > kLargeAnswer && s.rfind("\xEF\xBB\xBF", 0) != 0 && text::is_utf8(s);
}

void send_text(JsReply& target, const std::string& text) {
  JSCValue* js = jsc_value_new_string(target.context, text.c_str());
  webkit_script_message_reply_return_value(target.reply, js);
  g_object_unref(js);
}

// The reply {"ok":true,"fetch":token} for a large text answer.
void send_apart(JsReply& target, std::string text) {
  ShellApp& app = *target.app;
  if (held_answers(app).page != target.page) {
    const std::size_t bytes = text.size();
    std::string().swap(text);
    dropped(app, bytes, "its page has left");
    send_text(target, "{\"ok\":false,\"error\":\"the page that asked has left\"}");
    return;
  }
  send_text(target, "{\"ok\":true,\"fetch\":\"" + hold(app, std::move(text)) + "\"}");
}

// The envelope {"ok":…,"value"|"error":…} as one text. The value is released as soon as it is
// written: a large answer (an http_request body) is held twice at most on its way to the page.
std::string envelope_text(bool ok, ordered_json value) {
  std::string text = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
  if (value.is_string() && text::is_utf8(value.get_ref<const std::string&>())) {
    const std::string& s = value.get_ref<const std::string&>();
    text.reserve(text.size() + s.size() + s.size() / 16 + 8);
    text::append_json_string(text, s);
  } else {
    text += value.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  value = nullptr;
  text += '}';
  return text;
}

void send(JsReply& target, bool ok, ordered_json value) {
  if (fetched_apart(ok, value)) {
    send_apart(target, std::move(value.get_ref<std::string&>()));
    return;
  }
  std::string text = envelope_text(ok, std::move(value));
  const bool large = text.size() > kLargeAnswer;
  JSCValue* js = jsc_value_new_string(target.context, text.c_str());
  std::string().swap(text);
  webkit_script_message_reply_return_value(target.reply, js);
  g_object_unref(js);
  if (large) trim_soon();
}

// Deepest nesting of objects and arrays a message may have (the envelope counts as one level).
// Checked while the message is parsed, before anything copies the tree (copies, dumps and
// comparisons recurse).
constexpr int kMaxDepth = 512;

struct TooDeep {};

// What the parser saw of a message, also when it stopped early: the sender's secret and the
// command name (the bridge writes both before the arguments), and which member of the
// arguments it was reading.
struct Reading {
  std::optional<std::string> secret;
  std::optional<std::string> cmd;
  std::string top;     // the envelope member being read
  std::string member;  // the member of the argument object being read
};

struct Message {
  json value;  // the parsed envelope (discarded when parsing stopped)
  Reading seen;
  std::optional<std::string> fault;  // why the text is not a message within the limits
};

Message read_message(const std::string& text) {
  Message m;
  Reading& r = m.seen;
  const json::parser_callback_t watch = [&r](int depth, json::parse_event_t event, json& parsed) {
    using E = json::parse_event_t;
    if ((event == E::object_start || event == E::array_start) && depth + 1 > kMaxDepth)
      throw TooDeep{};
    if (event == E::key && depth == 1) {
      r.top = parsed.get<std::string>();
      r.member.clear();
    } else if (event == E::key && depth == 2 && r.top == "args") {
      r.member = parsed.get<std::string>();
    } else if ((event == E::value || event == E::object_end || event == E::array_end) &&
               depth == 2) {
      r.member.clear();  // that member is read whole
    } else if (event == E::value && depth == 1 && parsed.is_string()) {
      if (r.top == "secret") r.secret = parsed.get<std::string>();
      if (r.top == "cmd") r.cmd = parsed.get<std::string>();
    }
    return true;
  };
  try {
    m.value = json::parse(text, watch);
  } catch (const TooDeep&) {
    m.fault = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
  } catch (const json::parse_error& e) {
    // A text cut in the middle of a character (an emoji split in two) reaches us as a lone
    // UTF-16 surrogate, which is not Unicode text.
    m.fault = std::string_view(e.what()).find("surrogate") != std::string_view::npos
                  ? "lone surrogate in a text (a character cut in half)"
                  : "not valid JSON";
  } catch (const json::out_of_range&) {
    m.fault = "a number out of range";  // 1e99999 overflows a double
  } catch (const json::exception&) {
    m.fault = "not valid JSON";
  }
  return m;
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

// One message of the page: checked, read and handed to its command; answered through `reply`.
void take_message(ShellApp& app, JSCValue* value, const std::shared_ptr<Reply>& reply) {
  const char* page = app.main ? webkit_web_view_get_uri(app.main->view()) : nullptr;
  std::string page_url = page ? page : "";
  Message envelope;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    envelope = read_message(text);
    g_free(text);
  } else {
    envelope.fault = "not a text";
  }
  const Reading& seen = envelope.seen;
  if (!seen.secret || !secrets_equal(*seen.secret, app.run_secret) || !is_own_origin(page_url) ||
      (!envelope.fault && !envelope.value.is_object())) {
    reply->reject("invoke refused: not the application's own page");
    return;
  }
  if (envelope.fault) {
    // Our own page sent arguments that cannot be read: the call's own argument error.
    if (seen.cmd && seen.top == "args") {
      reply->reject(record::invalid_args(seen.member.empty() ? "args" : seen.member, *seen.cmd,
                                         *envelope.fault));
    } else {
      reply->reject("invoke refused: unreadable message: " + *envelope.fault);
    }
    return;
  }
  json& message_json = envelope.value;
  auto cmd = message_json.find("cmd");
  if (cmd == message_json.end() || !cmd->is_string()) {
    reply->reject("invoke refused: no command name");
    return;
  }
  std::string name = cmd->get<std::string>();
  json args = message_json.value("args", json::object());
  if (args.is_null()) args = json::object();

  try {
    if (name.rfind("plugin:", 0) == 0) {
      run_builtin(app, name, std::move(args), reply, app.main->label(), page_url);
      return;
    }
    if (name == kDownloadCommand) {
      run_download_command(app, args, reply);
      return;
    }
    Invoke invoke{name, std::move(args), app.main->label(), reply};
    if (!app.handler || !app.handler(invoke)) reply->reject("Command " + name + " not found");
  } catch (const std::exception& e) {
    reply->reject(e.what());
  } catch (...) {
    reply->reject("internal error while running " + name);
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* message,
                    gpointer data) {
  auto& app = *static_cast<ShellApp*>(data);
  std::shared_ptr<Reply> reply;
  const bool done = contain("an invoke", [&] {
    auto target = std::shared_ptr<JsReply>(new JsReply{
        webkit_script_message_reply_ref(message),
        JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), &app, held_answers(app).page});
    reply = make_reply([target](bool ok, ordered_json v) { send(*target, ok, std::move(v)); });
    take_message(app, value, reply);
  });
  if (!done && reply) contain("an invoke's refusal", [&] { reply->reject("invoke failed"); });
  // Without a reply of ours, WebKit answers the message itself.
  return reply ? TRUE : FALSE;
}

}  // namespace

GBytes* take_held_answer(ShellApp& app, WebKitURISchemeRequest* request) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(kOrigin) + std::string(kAnswerPath);
  if (uri.rfind(prefix, 0) != 0 || !app.held_answers) return nullptr;
  if (!app.main || webkit_uri_scheme_request_get_web_view(request) != app.main->view())
    return nullptr;
  const char* page = webkit_web_view_get_uri(app.main->view());
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* from = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (!page || !is_own_origin(page) || !method || std::string_view(method) != "GET" ||
      (from && std::string_view(from) != kOrigin))
    return nullptr;
  HeldAnswers& answers = *app.held_answers;
  auto it = answers.held.find(uri.substr(prefix.size()));
  if (it == answers.held.end()) return nullptr;
  std::string* text = it->second.text.release();
  g_source_remove(it->second.expiry);
  log(app, "ANSWER FETCHED " + it->first + " " + std::to_string(text->size()) + " bytes");
  answers.held.erase(it);
  return g_bytes_new_with_free_func(
      text->data(), text->size(),
      [](gpointer data) {
        delete static_cast<std::string*>(data);
        trim_soon();
      },
      text);
}

void page_committed(ShellApp& app) {
  HeldAnswers& answers = held_answers(app);
  ++answers.page;
  for (auto& [token, h] : answers.held) {
    g_source_remove(h.expiry);
    dropped(app, h.text->size(), "its page has left");
  }
  answers.held.clear();
}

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
