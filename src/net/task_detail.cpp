// The signed task-detail request.
#include "net/task_detail.hpp"

#include <glib.h>

#include <chrono>
#include <cstdlib>

#include "base/record.hpp"
#include "base/text.hpp"
#include "net/http_request.hpp"
#include "net/target.hpp"
#include "net/text.hpp"
#include "net/transfer.hpp"
#include "secrets/crypto.hpp"
#include "secrets/secret_store.hpp"

namespace vt::net {
namespace {

// This one list drives the duplicate check, the decoding and the member order of the result in
// read_task_detail.
const std::vector<record::Field>& detail_fields() {
  static const std::vector<record::Field> kFields = {
      {"task_id", record::FieldKind::String},      {"task_type", record::FieldKind::String},
      {"name", record::FieldKind::String},         {"status", record::FieldKind::String},
      {"video_url", record::FieldKind::OptString}, {"audio_url", record::FieldKind::OptString},
      {"thumbnail", record::FieldKind::OptString}, {"extra_data", record::FieldKind::OptString}};
  return kFields;
}

}  // namespace

void Client::send_task_detail(const std::string& task_id, const SigningInputs& inputs,
                              const std::string& base_url, const std::string& timestamp,
                              Completion done) {
  // The check is repeated here because this method can be called without task_get_detail, and the
  // id goes into the path as it stands.
  if (auto why = task_id_refusal(task_id))
    return done(Outcome::failure("请求失败: invalid task id: " + *why));
  // This text only enters the signature. The exchange below gets no body, as the request is a GET.
  const std::string body = signed_body(task_id);
  const std::string path = "/api/client/tasks/" + task_id;
  // The signature covers the plain path, while the URL carries the encoded one: the id "a b" is
  // signed with its blank and sent as "a%20b".
  const std::string sign = hmac_sha256_hex(inputs.sign_key, timestamp, "GET", path, body);
  const std::string url = base_url + wire_path(path);

  auto target = parse_target(url);
  if (!target) return done(Outcome::failure("请求失败: " + send_error(url, "invalid URL")));
  if (!scheme_allowed(target->scheme))
    return done(Outcome::failure("请求失败: " + send_error(url, "URL scheme is not allowed")));

  CurlEasy client = transfers_->new_client();
  if (!client) return done(Outcome::failure("创建 HTTP 客户端失败: cannot create a client"));

  Exchange ex;
  ex.method = "GET";
  ex.limit = limits_.detail_time;
  ex.allowed = allowed_hosts();
  // This must come before the next line moves `target` away.
  ex.allowed.push_back(target->host);  // the backend itself, wherever BACKEND_URL points
  ex.target = std::move(*target);
  ex.headers = {{"Content-Type", "application/json"},
                {"Authorization", bearer_value(inputs.session_token)},
                {"Device-Fingerprint", inputs.fingerprint},
                {"Timestamp", timestamp},
                {"Sign", sign}};
  // The token and the fingerprint come from the store, so they are checked like the rest. The
  // message names the header but not its value, which keeps the token out of the error text.
  for (const auto& h : ex.headers) {
    if (!is_safe_header_value(h.value)) {
      return done(Outcome::failure(
          "请求失败: " + send_error(url, "invalid header value for header `" + h.name + "`")));
    }
  }

  // The callback captures only `done` and not `this`, so it reads nothing from the Client.
  transfers_->start(std::move(client), std::move(ex), [done = std::move(done)](TransferResult r) {
    if (auto* failure = std::get_if<TransferFailure>(&r)) {
      return done(Outcome::failure((failure->after_head ? "解析响应失败: " : "请求失败: ") +
                                   failure->description));
    }
    // Decoding throws when the body is not a task record. An error status with some other body
    // therefore ends as a parse failure, since the status itself is not looked at.
    try {
      done(Outcome::success(read_task_detail(std::get<Answer>(r).body)));  // whatever the status
    } catch (const std::exception& e) {
      done(Outcome::failure(std::string("解析响应失败: ") + e.what()));
    }
  });
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  const auto mac = secrets::crypto::hmac_sha256(key, message);
  // The digest is raw bytes, so it is viewed as characters for the hex helper; its 32 bytes become
  // 64 digits.
  return text::hex({reinterpret_cast<const char*>(mac.data()), mac.size()});
}

std::string signing_message(std::string_view timestamp, std::string_view method,
                            std::string_view path, std::string_view body) {
  std::string m;
  // The 3 stands for the line breaks between the four parts. "1", "GET", "/p" and "{}" give
  // "1\nGET\n/p\n{}", which is 1 + 3 + 2 + 2 + 3 = 11 bytes.
  m.reserve(timestamp.size() + method.size() + path.size() + body.size() + 3);
  m.append(timestamp).append("\n").append(method).append("\n").append(path).append("\n").append(
      body);
  return m;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view timestamp,
                            std::string_view method, std::string_view path, std::string_view body) {
  return hmac_sha256_hex(key, signing_message(timestamp, method, path, body));
}

std::string now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives "0" rather than a negative number.
  return ms <= 0 ? "0" : std::to_string(ms);
}

std::optional<std::string> Client::backend_url() const {
  // A variable that is set but empty counts as given and is returned as an empty text. Invalid
  // UTF-8 falls through to the installation's setting.
  if (const char* env = std::getenv("BACKEND_URL"); env && g_utf8_validate(env, -1, nullptr))
    return std::string(env);
  return settings_->text("backend_url");
}

std::optional<std::string> task_id_refusal(std::string_view id) {
  // URL parsers resolve dot segments, so such an id would request a different path from the signed
  // one.
  if (id == "." || id == "..") return "the id must not be \".\" or \"..\"";
  // The first three would end the id's path segment early. A "%" is refused because wire_path
  // leaves it alone, so "%2F" would reach the server as an escape.
  if (id.find_first_of("/?#\\%") != std::string_view::npos)
    return "the id must not contain \"/\", \"?\", \"#\", \"\\\" or \"%\"";
  return std::nullopt;
}

std::string wire_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // The byte must be unsigned: a negative char would miss the range test below and give a wrong
  // index into kHex.
  for (unsigned char c : path) {
    const bool encode =
        c <= 0x20 || c >= 0x7f ||
        std::string_view("\"<>`{}|\\^[]").find(static_cast<char>(c)) != std::string_view::npos;
    if (encode) {
      out += '%';
      // The high half of the byte comes first: a blank, 0x20, gives 2 and 0, hence "%20", and the
      // two bytes of "é" become "%C3%A9".
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string signed_body(std::string_view task_id) {
  json body = json::object();
  body["task_id"] = std::string(task_id);
  // The dump is compact, as in {"task_id":"42"}. Its exact bytes are signed, so any added white
  // space would change the signature.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

ordered_json read_task_detail(std::string_view body) {
  std::vector<std::string> seen;
  const auto& fields = detail_fields();
  // A field named twice is refused (the parser would keep only the last one).
  json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 means the keys of the outermost object, so a "name" inside a nested object is not
    // counted as a repeat.
    if (event == json::parse_event_t::key && depth == 1) {
      const std::string& name = parsed.get_ref<const std::string&>();
      const bool known = std::any_of(fields.begin(), fields.end(),
                                     [&](const record::Field& f) { return f.name == name; });
      if (known) {
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
          throw record::DecodeError("duplicate field `" + name + "`");
        seen.push_back(name);
      }
    }
    // Returning true keeps the value; false would make the parser drop it.
    return true;
  };
  // A byte order mark is not JSON white space (the parser would skip it).
  if (body.starts_with("\xEF\xBB\xBF"))
    throw record::DecodeError("expected value at line 1 column 1");
  json value;
  try {
    value = json::parse(body.begin(), body.end(), check);
  } catch (const json::exception& e) {
    // Parser errors are rethrown as DecodeError, the same type the checks above throw.
    throw record::DecodeError(e.what());
  }
  record::Fields f = record::decode_record(value, "TaskDetail", fields);
  ordered_json out = ordered_json::object();
  // An ordered_json keeps the order of insertion, so the members follow detail_fields and not the
  // alphabet.
  for (std::size_t i = 0; i < fields.size(); ++i) out[std::string(fields[i].name)] = f[i];
  return out;
}

void Client::task_get_detail(std::string task_id, Completion done) {
  // A bad id is refused here before any credential is read from the store.
  if (auto why = task_id_refusal(task_id))
    return done(Outcome::failure("请求失败: invalid task id: " + *why));
  SigningInputs inputs;
  try {
    inputs.fingerprint = store_->get_device_fingerprint();
  } catch (const std::exception&) {
    // A missing fingerprint does not stop the request, whereas a failure to read the sign key or
    // the session token below does.
    inputs.fingerprint = "unknown";
  }
  try {
    inputs.sign_key = store_->get_sign_key();
    inputs.session_token = store_->load_session_token();
  } catch (const std::exception& e) {
    return done(Outcome::failure(e.what()));
  }
  auto base = backend_url();
  if (!base) return done(Outcome::failure("请求失败: the backend URL is not configured"));
  // The time is taken after the store has been read and passed as one text, so the Timestamp
  // header and the signature carry the same value.
  send_task_detail(task_id, inputs, *base, now_millis(), std::move(done));
}

}  // namespace vt::net
