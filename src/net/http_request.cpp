// The http_request proxy command.
#include "net/http_request.hpp"

#include <glib.h>

#include <memory>

#include "base/debug_log.hpp"
#include "base/record.hpp"
#include "base/text.hpp"
#include "net/target.hpp"
#include "net/text.hpp"
#include "net/transfer.hpp"

namespace vt::net {
namespace {

// Limits how much of an error answer's body goes to the debug log; the caller still receives the
// whole body.
constexpr std::size_t kPreviewBytes = 200;

// Full Unicode upper-casing ("get" and "Get" become "GET").
std::string upper_case(const std::string& text) {
  // g_utf8_strup needs valid UTF-8, hence the check first. Full casing can change the length, as
  // "ß" becomes "SS", so the result is a new string and not an edit in place.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    std::string out = text;  // not text at all: only ASCII letters change
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  // The text is allocated by GLib and must be released with g_free, which the deleter does even if
  // building the std::string throws.
  std::unique_ptr<gchar, decltype(&g_free)> up(
      g_utf8_strup(text.c_str(), static_cast<gssize>(text.size())), &g_free);
  return up ? std::string(up.get()) : std::string();
}

using text::one_line;
using text::utf8_prefix;

// Absent headers and headers that are not an object, such as an array, both count as lacking the
// member.
bool has_member(const std::optional<json>& headers, const char* name) {
  return headers && headers->is_object() && headers->contains(name);
}

// The request as the REQ log line shows it; credentials are masked whatever their letter case.
std::string describe(const Exchange& ex) {
  // `first` also decides the closing text: no headers give "headers: {} }", two give "headers: {
  // A: 1, B: 2 } }".
  std::string out = "Request { method: " + ex.method + ", url: " + ex.target.text + ", headers: {";
  bool first = true;
  for (const auto& h : ex.headers) {
    out += first ? " " : ", ";
    first = false;
    const bool secret = iequals(h.name, "Authorization") || iequals(h.name, "Proxy-Authorization");
    out += h.name + ": " + (secret ? std::string("<masked>") : h.value);
  }
  out += first ? "} }" : " } }";
  return out;
}

// Once `refusal` is set the exchange may be half right and must not be started; http_request
// checks this before the hand-over.
struct Prepared {
  Exchange exchange;
  std::optional<std::string> refusal;  // the request cannot be sent as given
};

// Steps 8 and 9: the headers in their order, and the body.
void add_headers_and_body(const HttpRequestArgs& args, Prepared& p) {
  auto& headers = p.exchange.headers;
  // Only the first reason is kept, including one set before this function was called. Building
  // goes on after a refusal, which does no harm because the exchange is then dropped.
  auto refuse = [&](std::string why) {
    if (!p.refusal) p.refusal = send_error(p.exchange.target.text, why);
  };
  headers.push_back({"User-Agent", "VelmoraTorvane/1.0"});
  headers.push_back({"Accept", "application/json, */*"});
  // A GET gets no type here; the end of this function adds one if it turns out to carry a body.
  if (p.exchange.method != "GET") headers.push_back({"Content-Type", "application/json"});
  // The key is used only when it is not empty and the caller gave no such header in either of
  // these spellings.
  if (!args.api_key.empty() && !has_member(args.headers, "Authorization") &&
      !has_member(args.headers, "authorization")) {
    const std::string value = bearer_value(args.api_key);
    if (!is_safe_header_value(value)) refuse("invalid header value for header `Authorization`");
    headers.push_back({"Authorization", value});
  }
  if (args.headers && args.headers->is_object()) {
    for (auto it = args.headers->begin(); it != args.headers->end(); ++it) {  // byte order
      // Values that are not strings are skipped without an error: {"X-A": 1, "X-B": "2"} adds only
      // X-B.
      if (!it.value().is_string()) continue;
      const std::string& name = it.key();
      const std::string& value = it.value().get_ref<const std::string&>();
      if (!is_http_token(name)) {
        // The name is shown as quoted JSON with ASCII escapes, so a line break in it appears as \n
        // and cannot split the message.
        refuse("invalid header name " +
               json(name).dump(-1, ' ', true, json::error_handler_t::replace));
        continue;
      }
      if (!is_safe_header_value(value)) {
        refuse("invalid header value for header `" + name + "`");
        continue;
      }
      // The client frames the body itself.
      if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding")) continue;
      headers.push_back({name, value});
    }
  }
  if (args.body) {
    // A body is attached whatever the method. It is always serialised as JSON, so a string body is
    // sent with its quotes, and invalid UTF-8 is replaced where dump would otherwise throw.
    p.exchange.body = args.body->dump(-1, ' ', false, json::error_handler_t::replace);
    // This can only be false for a GET whose caller gave no Content-Type, since the other methods
    // received the default above.
    const bool typed = std::any_of(headers.begin(), headers.end(), [](const HeaderLine& h) {
      return iequals(h.name, "Content-Type");
    });
    if (!typed) headers.push_back({"Content-Type", "application/json"});
  }
}

// The body goes in as a string even when it is JSON itself: an answer of {"a":1} becomes
// "body":"{\"a\":1}", which the receiver has to parse again.
std::string result_text(const Answer& answer, const std::string& body) {
  json result = {{"body", body},
                 {"status", answer.status},
                 {"status_text", std::string(status_text(answer.status))}};
  return result.dump(-1, ' ', false, json::error_handler_t::replace);  // members in this order
}

}  // namespace

Client::Client(std::shared_ptr<const installation::Settings> settings,
               std::shared_ptr<secrets::Store> store, ClientLimits limits)
    : settings_(std::move(settings)),
      store_(std::move(store)),
      limits_(limits),
      transfers_(std::make_unique<Transfers>(limits.wire)) {}

std::vector<std::string> Client::allowed_hosts() const {
  // The qualifier is needed because the plain name would find this member function, which takes no
  // argument.
  return net::allowed_hosts(settings_->allowed_hosts());
}

std::string bearer_value(const std::string& key) { return "Bearer " + key; }

HttpRequestArgs decode_http_request_args(const json& value) {
  static const std::vector<record::Field> kFields = {{"url", record::FieldKind::String},
                                                     {"method", record::FieldKind::OptString},
                                                     {"headers", record::FieldKind::OptAny},
                                                     {"body", record::FieldKind::OptAny},
                                                     {"apiKey", record::FieldKind::String}};
  // The indices below are positions in kFields, so the two must be changed together.
  record::Fields f = record::decode_record(value, "HttpRequestArgs", kFields);
  HttpRequestArgs args;
  args.url = f[0].get<std::string>();
  // Without a text here `method` stays empty, and http_request then falls back to POST.
  if (f[1].is_string()) args.method = f[1].get<std::string>();
  if (!f[2].is_null()) args.headers = std::move(f[2]);
  // A null leaves `body` empty, so no body is sent rather than the text "null".
  if (!f[3].is_null()) args.body = std::move(f[3]);
  args.api_key = f[4].get<std::string>();
  return args;
}

void Client::http_request(HttpRequestArgs args, Completion done) {
  const std::string given_method = args.method.value_or("POST");
  // The flattened form is for log lines only; parsing uses args.url as given.
  const std::string logged_url = one_line(args.url);
  debug_log("HTTP " + one_line(given_method) + " " + logged_url);

  // Every failure says whether the request left: the ones up to the hand-over to the network
  // thread never did.
  const auto unsent = [&done](std::string text) {
    // `done` is captured by reference, so this may only be called before `done` is moved into the
    // transfer's callback below.
    done(Outcome::failure(noting_sent(std::move(text), false)));
  };

  auto target = parse_target(args.url);
  if (!target) return unsent("URL 格式错误：无法提取主机名");

  // The list checked here is later moved into the exchange, so the transfer works with the same
  // entries.
  std::vector<std::string> allowed = allowed_hosts();
  if (!host_allowed(target->host, allowed)) return unsent("域名 " + target->host + " 不在白名单中");

  // Upper-casing comes before the comparison below, so "post" is accepted as POST, while "patch"
  // is refused and named as "PATCH".
  const std::string method = upper_case(given_method);

  CurlEasy client = transfers_->new_client();
  if (!client) return unsent("创建HTTP客户端失败: cannot create a client");

  if (method != "GET" && method != "PUT" && method != "POST" && method != "DELETE")
    return unsent("不支持的HTTP方法: " + method);

  Prepared p;
  p.exchange.method = method;
  // `target` is empty from here on; later steps read p.exchange.target.
  p.exchange.target = std::move(*target);
  p.exchange.limit = limits_.request_time;
  p.exchange.allowed = std::move(allowed);
  if (!scheme_allowed(p.exchange.target.scheme))
    p.refusal = send_error(p.exchange.target.text, "URL scheme is not allowed");
  add_headers_and_body(args, p);

  // Nothing is sent, and nothing that could break a log line is logged, for a refused request.
  if (p.refusal) {
    const std::string refusal = noting_sent(*p.refusal, false);
    debug_log("HTTP ERROR " + logged_url + " -> " + refusal);
    return done(Outcome::failure("请求失败: " + refusal));
  }

  // This has to come before start, which takes the exchange away.
  debug_log("REQ: " + describe(p.exchange) + " " + logged_url);

  // The callback owns its copy of the URL and the completion, because it can run on the network
  // thread after this function has returned.
  transfers_->start(std::move(client), std::move(p.exchange),
                    [url = logged_url, done = std::move(done)](TransferResult result) {
                      if (auto* failure = std::get_if<TransferFailure>(&result)) {
                        const std::string text =
                            noting_sent(std::move(failure->description), failure->sent);
                        // `after_head` only selects the wording: trouble reading the answer is
                        // reported apart from a request that failed.
                        if (failure->after_head) {
                          debug_log("HTTP READ ERROR " + url + " -> " + text);
                          return done(Outcome::failure("读取响应失败: " + text));
                        }
                        debug_log("HTTP ERROR " + url + " -> " + text);
                        return done(Outcome::failure("请求失败: " + text));
                      }
                      const auto& answer = std::get<Answer>(result);
                      // The answer may hold any bytes, but the result is JSON text, so the body is
                      // turned into valid text first.
                      const std::string body = text::decode_lossy(answer.body);
                      // An error status is still a success outcome: a 404 reaches the caller with
                      // its status and body, and is logged in addition.
                      if (answer.status >= 400) {
                        debug_log("HTTP " + std::to_string(answer.status) + " " + url + " -> " +
                                  one_line(utf8_prefix(body, kPreviewBytes)));
                      }
                      done(Outcome::success(json(result_text(answer, body))));
                    });
}

}  // namespace vt::net
