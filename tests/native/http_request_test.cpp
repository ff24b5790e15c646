// The http_request proxy against the loopback stand-in: what goes on the wire, what comes back,
// what the debug log shows, and what is refused before anything is sent.
#include "net/http_request.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>

#include "net/transfer.hpp"
#include "support/client.hpp"
#include "support/loopback_server.hpp"
#include "support/standin_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

using vt::json;
using vt::testing::Standin;

// The debug log lands in a temporary directory of this test binary (set before anything reads
// TMPDIR).
const std::filesystem::path kTmp = vt::testing::process_tmp_dir();

std::filesystem::path log_path() { return kTmp / "velmora_debug.log"; }

// The proxy's log messages (other parts log too, e.g. a missing installation setting), without
// their time stamps.
std::vector<std::string> log_lines() {
  // If the log does not exist yet the stream fails to open, the loop ends at once and the result
  // is empty.
  std::ifstream in(log_path());
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    // Cuts at the first "] ", so "[stamp] HTTP GET u" becomes "HTTP GET u". A line without that
    // mark is compared whole.
    const auto close = line.find("] ");
    std::string message = close == std::string::npos ? line : line.substr(close + 2);
    if (message.starts_with("HTTP ") || message.starts_with("REQ: ")) out.push_back(message);
  }
  return out;
}

// Returns the raw file, stamps and lines of other parts included. Tests that look for something
// that must not be logged use this, because log_lines() would filter out a stray line before it
// could be noticed.
std::string log_text() {
  std::ifstream in(log_path());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the asynchronous request and blocks until its outcome is there. Decoding runs first and
// outside the wait, so badly formed arguments surface as a DecodeError exception here, not as a
// failed Outcome. The lambda may hold `decoded` by reference because this frame stays alive during
// the wait.
vt::Outcome call(vt::net::Client& client, const json& args) {
  auto decoded = vt::net::decode_http_request_args(args);
  return vt::testing::await_outcome(
      [&](vt::Completion done) { client.http_request(decoded, std::move(done)); });
}
vt::Outcome call(const json& args) { return call(vt::testing::default_client(), args); }

// A client whose limits are the program's, as `change` leaves them.
template <typename Change>
std::unique_ptr<vt::net::Client> client_with(Change change) {
  vt::net::ClientLimits limits;
  // `change` gets the limits by reference and edits only what its test is about; the other fields
  // keep their defaults.
  change(limits);
  return vt::testing::make_client(json::object(), limits);
}

// The parsed HttpRequestResult of a successful call.
json result_of(const vt::Outcome& o) {
  // gtest's ASSERT macros need a void function, so the failure is recorded with EXPECT and an
  // empty object is returned. The caller's later lookups then give null instead of parsing an
  // error text.
  EXPECT_TRUE(o.ok) << o.error;
  if (!o.ok || !o.value.is_string()) return json::object();
  return json::parse(o.value.get<std::string>());
}

// What the echo route saw.
json echo_of(const vt::Outcome& o) {
  // Two layers of JSON are unwrapped: the outcome holds the result record as text, and that
  // record's body is again text, the echo route's own JSON.
  json r = result_of(o);
  if (!r.contains("body")) return json::object();
  return json::parse(r["body"].get<std::string>());
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The header lines as they arrived, without the ones the client adds for the connection.
HeaderList sent_headers(const json& echo) {
  HeaderList out;
  const auto& raw = echo["rawHeaders"];
  // rawHeaders is a flat list of name, value, name, value, so the step is two. Testing i + 1
  // against the size keeps the value in range and copes with an empty list without an unsigned
  // underflow.
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
    const std::string name = raw[i];
    // These two depend on the port and the body, so they would disturb exact comparisons. A test
    // that is about Content-Length has to read rawHeaders itself.
    if (name == "Host" || name == "Content-Length") continue;
    out.emplace_back(name, raw[i + 1]);
  }
  return out;
}

// Collects the values of one header under any spelling, in order of arrival and with duplicates
// kept, so a header sent twice shows up as two entries. The name passed in must already be lower
// case, since only the received names are converted.
std::vector<std::string> values_of(const HeaderList& headers, const std::string& lower_name) {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    std::string l = n;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold.
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (l == lower_name) out.push_back(v);
  }
  return out;
}

class HttpRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Many tests count the journal from zero, and others compare the complete list of log lines,
    // so both the server's record and the log must be emptied before each test.
    standin().reset();
    std::ofstream(log_path(), std::ios::trunc).flush();
  }
  static Standin& standin() { return Standin::shared(); }
  static std::string url(const std::string& path) { return standin().url(path); }
};

TEST_F(HttpRequest, HeadersGoInTheirOrder) {
  // X-B is written before X-A but arrives after it, because the JSON object holds its members
  // sorted by name. The client's own headers come first, the caller's follow, and X-C is left out
  // since its value is not a string.
  auto o = call({{"url", url("/http/echo")},
                 {"apiKey", "k"},
                 {"headers", {{"X-B", "2"}, {"X-A", "1"}, {"X-C", 3}}}});
  EXPECT_EQ(sent_headers(echo_of(o)), (HeaderList{{"User-Agent", "VelmoraTorvane/1.0"},
                                                  {"Accept", "application/json, */*"},
                                                  {"Content-Type", "application/json"},
                                                  {"Authorization", "Bearer k"},
                                                  {"X-A", "1"},
                                                  {"X-B", "2"}}));
}

// Pins when the apiKey becomes a bearer header. A caller's "Authorization" or "authorization"
// suppresses it, even with the value 5, which is itself not sent and so leaves no such header at
// all. "AUTHORIZATION" does not suppress it, so that request carries both values, the client's
// first.
TEST_F(HttpRequest, AuthorizationMatrix) {
  struct Case {
    const char* what;
    std::string api_key;
    json headers;
    std::vector<std::string> sent;
  } cases[] = {
      {"key, no headers", "k", nullptr, {"Bearer k"}},
      {"empty key", "", nullptr, {}},
      {"caller's Authorization wins", "k", {{"Authorization", "Basic x"}}, {"Basic x"}},
      {"caller's lower-case one wins", "", {{"authorization", "Bearer own"}}, {"Bearer own"}},
      {"a non-string member still suppresses the bearer", "k", {{"authorization", 5}}, {}},
      {"other letter cases do not count",
       "k",
       {{"AUTHORIZATION", "Token t"}},
       {"Bearer k", "Token t"}},
      {"headers as an array", "k", json::array({"Authorization"}), {"Bearer k"}},
      {"headers as a string", "k", "Authorization: x", {"Bearer k"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json args = {{"url", url("/http/echo")}, {"apiKey", c.api_key}};
    // A null in the table means that the member is left out of the arguments altogether.
    if (!c.headers.is_null()) args["headers"] = c.headers;
    EXPECT_EQ(values_of(sent_headers(echo_of(call(args))), "authorization"), c.sent);
  }
}

// Control characters in a header could end its line early and start another. In the NUL row the
// explicit length 3 keeps the bytes after the NUL, and the literal is split because "\02" would be
// read as a single octal escape.
TEST_F(HttpRequest, UnsafeHeadersAreRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* what;
    std::string api_key;
    json headers;
    std::string names;  // what the message names
  } cases[] = {
      {"CR LF in a value", "", {{"X-A", "1\r\nX-Injected: 1"}}, "X-A"},
      {"LF in a value", "", {{"X-A", "1\nX-Injected: 1"}}, "X-A"},
      {"NUL in a value",
       "",
       {{"X-A", std::string("1\0"
                            "2",
                            3)}},
       "X-A"},
      {"CR LF in a name", "", {{"X-A\r\nX-Injected", "1"}}, "header name"},
      {"blank in a name", "", {{"X A", "1"}}, "header name"},
      {"empty name", "", {{"", "1"}}, "header name"},
      {"LF in the apiKey", "k\nX-Injected: 1", nullptr, "Authorization"},
      {"CR in the apiKey", "k\r", nullptr, "Authorization"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json args = {{"url", url("/http/echo")}, {"apiKey", c.api_key}};
    if (!c.headers.is_null()) args["headers"] = c.headers;
    auto o = call(args);
    ASSERT_FALSE(o.ok);
    EXPECT_TRUE(o.error.starts_with("请求失败: ")) << o.error;
    // A bad value is reported under its header's name, while a bad name is only called "header
    // name". A line break in the apiKey is reported as Authorization, the header it would have
    // ended up in.
    EXPECT_NE(o.error.find(c.names), std::string::npos) << o.error;
  }
  // The journal is read once after all rows, so a single request that slipped out in any of them
  // fails the test.
  EXPECT_TRUE(standin().journal().empty());
  // No REQ line, and nothing that breaks a log line.
  const std::string log = log_text();
  EXPECT_EQ(log.find("REQ:"), std::string::npos);
  std::istringstream lines(log);
  // Each genuine entry opens with the bracket of its stamp. A line feed copied from a header value
  // would start a line without one.
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.starts_with("[")) << line;
  // Carriage returns need their own check, because getline splits only at line feeds.
  EXPECT_EQ(log.find('\r'), std::string::npos);
}

// The caller's length of 999 contradicts the real body: {"a":1} is 7 bytes. Passing it on, or
// adding the chunked coding, would leave the server misjudging where the request ends.
TEST_F(HttpRequest, FramingHeadersOfTheCallerAreDroppedAndEmptyValuesKept) {
  auto o = call({{"url", url("/http/echo")},
                 {"apiKey", ""},
                 {"body", {{"a", 1}}},
                 {"headers",
                  {{"Content-Length", "999"}, {"transfer-encoding", "chunked"}, {"X-Empty", ""}}}});
  json echo = echo_of(o);
  EXPECT_EQ(echo["body"], R"({"a":1})");
  // Read directly from rawHeaders, because sent_headers() leaves out Content-Length.
  const auto all = echo["rawHeaders"];
  HeaderList pairs;
  for (std::size_t i = 0; i + 1 < all.size(); i += 2) pairs.emplace_back(all[i], all[i + 1]);
  // Comparing the whole list proves that there is exactly one length header, not the right one
  // next to the caller's.
  EXPECT_EQ(values_of(pairs, "content-length"), std::vector<std::string>{"7"});
  EXPECT_TRUE(values_of(pairs, "transfer-encoding").empty());
  // One entry holding an empty string differs from an empty list: the header was sent, with
  // nothing after the colon.
  EXPECT_EQ(values_of(pairs, "x-empty"), std::vector<std::string>{""});
}

// The method is upper-cased before it is checked, so "Put" goes out as PUT and a refused "patch"
// is reported as PATCH. No row has a body, which shows that POST, PUT and DELETE carry a
// Content-Type even then, and GET does not.
TEST_F(HttpRequest, Methods) {
  struct Case {
    json method;  // null: member absent
    // Tells an absent member from one that is explicitly null; both must end up as POST.
    bool present;
    std::string sent;   // "" = refused
    std::string error;  // the refusal
    bool content_type;
  } cases[] = {
      {"get", true, "GET", "", false},
      {nullptr, false, "POST", "", true},
      {nullptr, true, "POST", "", true},
      {"Put", true, "PUT", "", true},
      {"delete", true, "DELETE", "", true},
      {"patch", true, "", "不支持的HTTP方法: PATCH; the request was not sent", false},
      {"", true, "", "不支持的HTTP方法: ; the request was not sent", false},
      {"options", true, "", "不支持的HTTP方法: OPTIONS; the request was not sent", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method.dump());
    json args = {{"url", url("/http/echo")}, {"apiKey", ""}};
    if (c.present) args["method"] = c.method;
    auto o = call(args);
    if (c.sent.empty()) {
      EXPECT_EQ(o.error, c.error);
      continue;
    }
    json echo = echo_of(o);
    EXPECT_EQ(echo["method"], c.sent);
    EXPECT_EQ(values_of(sent_headers(echo), "content-type").size(), c.content_type ? 1u : 0u);
  }
  // Five rows are accepted: get, absent, null, Put and delete. The journal is not reset between
  // rows, so this total also proves that the three refused methods sent nothing.
  EXPECT_EQ(standin().journal().size(), 5u);
}

// The body is sent as compact JSON whatever its type, so the string x travels as three bytes,
// quotes included. Values such as 0 and false count as bodies; null does not.
TEST_F(HttpRequest, BodyForms) {
  struct Case {
    const char* what;
    std::string method;
    json body;  // null: absent
    std::string sent;
    std::vector<std::string> content_types;
    // The default lets rows without headers of their own stop after content_types.
    json headers = nullptr;
  } cases[] = {
      {"a string is a JSON string literal", "POST", "x", "\"x\"", {"application/json"}},
      {"0 is a body", "POST", 0, "0", {"application/json"}},
      {"false is a body", "POST", false, "false", {"application/json"}},
      {"members sorted at every depth, compact",
       "POST",
       json::parse(R"({"b":1,"a":{"d":[1,{"z":1,"y":2}],"c":"中 \"q\""}})"),
       R"({"a":{"c":"中 \"q\"","d":[1,{"y":2,"z":1}]},"b":1})",
       {"application/json"}},
      {"no body", "POST", nullptr, "", {"application/json"}},
      {"GET with a body carries it and its Content-Type",
       "GET",
       {{"q", 1}},
       R"({"q":1})",
       {"application/json"}},
      {"GET without a body has no Content-Type", "GET", nullptr, "", {}},
      {"a caller's Content-Type is added, not replacing",
       "PUT",
       {{"q", 1}},
       R"({"q":1})",
       {"application/json", "text/plain"},
       {{"Content-Type", "text/plain"}}},
      {"DELETE with a body", "DELETE", json::array({1, 2}), "[1,2]", {"application/json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json args = {{"url", url("/http/echo")}, {"apiKey", ""}, {"method", c.method}};
    if (!c.body.is_null()) args["body"] = c.body;
    if (!c.headers.is_null()) args["headers"] = c.headers;
    json echo = echo_of(call(args));
    EXPECT_EQ(echo["method"], c.method);
    // A comparison of text, not of parsed values, since member order, spacing and unescaped
    // non-ASCII characters are part of what is checked.
    EXPECT_EQ(echo["body"], c.sent);
    // The order counts: the client's application/json comes first and the caller's text/plain
    // after it.
    EXPECT_EQ(values_of(sent_headers(echo), "content-type"), c.content_types);
  }
}

// An HTTP error status is still a successful call; the caller finds it in the result. Only the log
// treats it differently. 599 has no standard reason phrase and therefore reads "Unknown".
TEST_F(HttpRequest, ResultTextAndStatusText) {
  struct Case {
    int status;
    std::string text;
    bool logged;
  } cases[] = {
      {200, R"({"body":"nope","status":200,"status_text":"OK"})", false},
      {404, R"({"body":"nope","status":404,"status_text":"Not Found"})", true},
      {599, R"({"body":"nope","status":599,"status_text":"Unknown"})", true},
      {503, R"({"body":"nope","status":503,"status_text":"Service Unavailable"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Emptied for each row, because the number of lines below is counted per request.
    std::ofstream(log_path(), std::ios::trunc).flush();
    const std::string u = url("/http/bytes?hex=6e6f7065&status=" + std::to_string(c.status));
    auto o = call({{"url", u}, {"apiKey", ""}, {"method", "GET"}});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.value.get<std::string>(), c.text);
    auto lines = log_lines();
    // An answered request logs the call and then its REQ line. The error statuses add a third line
    // with the status and the start of the body, so 200 gives two lines and 404 gives three.
    ASSERT_EQ(lines.size(), c.logged ? 3u : 2u);
    EXPECT_EQ(lines[0], "HTTP GET " + u);
    EXPECT_TRUE(lines[1].starts_with("REQ: ")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" " + u)) << lines[1];
    if (c.logged) {
      EXPECT_EQ(lines[2], "HTTP " + std::to_string(c.status) + " " + u + " -> nope");
    }
  }
}

// The call line is written before the arguments are checked, so it shows the method as the caller
// spelled it, "patch" and not PATCH, with POST standing in for an absent one.
TEST_F(HttpRequest, RefusalsLogOnlyTheCallLine) {
  const std::string off_list = "http://127.0.0.2:" + std::to_string(standin().port()) + "/x";
  struct Case {
    json args;
    std::string error, line;
  } cases[] = {
      {{{"url", off_list}, {"apiKey", ""}},
       "域名 127.0.0.2 不在白名单中; the request was not sent",
       "HTTP POST " + off_list},
      {{{"url", url("/x")}, {"apiKey", ""}, {"method", "patch"}},
       "不支持的HTTP方法: PATCH; the request was not sent",
       "HTTP patch " + url("/x")},
      {{{"url", "nowhere"}, {"apiKey", ""}, {"method", "get"}},
       "URL 格式错误：无法提取主机名; the request was not sent",
       "HTTP get nowhere"},
  };
  for (const auto& c : cases) {
    std::ofstream(log_path(), std::ios::trunc).flush();
    EXPECT_EQ(call(c.args).error, c.error);
    // Equality with a one-element list rules out a REQ or an error line as well as confirming the
    // call line.
    EXPECT_EQ(log_lines(), std::vector<std::string>{c.line});
  }
  EXPECT_TRUE(standin().journal().empty());
}

TEST_F(HttpRequest, BlanksAndNonAsciiInPathAndQueryTravelPercentEncoded) {
  // The blank becomes %20 and the three UTF-8 bytes of 中 become %e4%b8%ad. The existing %41 must
  // pass through as it is: neither decoded to A nor escaped again to %2541.
  json echo = echo_of(call({{"url", url("/http/echo/a b?q=中&r=%41")}, {"apiKey", ""}}));
  EXPECT_EQ(echo["url"], "/http/echo/a%20b?q=%e4%b8%ad&r=%41");
}

// A sequence that starts well and is then cut short gives one replacement character, while bytes
// that cannot belong to a sequence give one each. So e2 82 28 41 yields one replacement followed
// by "(A", but ed a0 80 yields three, because a0 may not follow ed.
TEST_F(HttpRequest, InvalidUtf8BecomesReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* hex;
    std::string body;
  } cases[] = {
      {"41ff42", "A" + r + "B"},
      {"c3", r},    // cut after a lead byte
      {"e282", r},  // a three-byte sequence cut short is one subpart
      {"e2822841", r + "(A"},
      {"eda080", r + r + r},                               // a surrogate
      {"f4908080", r + r + r + r},                         // above U+10FFFF
      {"c0af", r + r},                                     // overlong
      {"80bf", r + r},                                     // lone continuation bytes
      {"f09f9880e4b8ad", "\xF0\x9F\x98\x80\xE4\xB8\xAD"},  // valid text stays
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto o = call({{"url", url(std::string("/http/bytes?hex=") + c.hex)}, {"apiKey", ""}});
    EXPECT_EQ(result_of(o)["body"], c.body);
  }
}

// The preview holds at most 200 bytes and does not split a character. After 199 letters, 中 would
// need bytes 199 to 201, so the preview stops at 199. After 197 letters it fills 197 to 199 and
// fits exactly.
TEST_F(HttpRequest, ErrorPreviewEndsOnACharacterBoundary) {
  auto hex = [](const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    // Appends two digits for each byte, high half first: a line feed, 0x0a, becomes "0a". This
    // lets a body with any bytes travel inside the query.
    for (unsigned char b : bytes) out += {d[b >> 4], d[b & 15]};
    return out;
  };
  const std::string zhong = "\xE4\xB8\xAD";
  struct Case {
    std::string body;
    std::string preview;
  } cases[] = {
      {std::string(199, 'a') + zhong + "tail", std::string(199, 'a')},  // 中 at bytes 199..201
      {std::string(150, 'b'), std::string(150, 'b')},
      {std::string(200, 'c') + "d", std::string(200, 'c')},
      {std::string(197, 'e') + zhong + "f", std::string(197, 'e') + zhong},
      {"line\r\nbreak", "line\\r\\nbreak"},  // one event stays one line of the log
  };
  for (const auto& c : cases) {
    std::ofstream(log_path(), std::ios::trunc).flush();
    const std::string u = url("/http/bytes?status=500&hex=" + hex(c.body));
    ASSERT_TRUE(call({{"url", u}, {"apiKey", ""}}).ok);
    auto lines = log_lines();
    // Must be an ASSERT, since back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    // Only the last line is compared, because the error line follows the call and REQ lines.
    EXPECT_EQ(lines.back(), "HTTP 500 " + u + " -> " + c.preview);
  }
}

// "AUTHORIZATION" does not suppress the bearer, so this request carries two secrets under two
// spellings. Masking has to ignore letter case although the rule for suppressing does not, and the
// X-Plain check shows that other headers remain readable.
TEST_F(HttpRequest, TheRequestLineMasksAuthorizationWhateverItsCase) {
  auto o = call({{"url", url("/http/echo")},
                 {"apiKey", "secret-key-1"},
                 {"headers", {{"AUTHORIZATION", "Token secret-2"}, {"X-Plain", "visible"}}}});
  ASSERT_TRUE(o.ok) << o.error;
  const std::string log = log_text();
  EXPECT_EQ(log.find("secret-key-1"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret-2"), std::string::npos) << log;
  EXPECT_NE(log.find("X-Plain: visible"), std::string::npos) << log;
  EXPECT_NE(log.find("<masked>"), std::string::npos) << log;
}

TEST_F(HttpRequest, TimeOutsSayTimeout) {
  // Long enough for the head of the slow body to arrive on a busy machine, far below the delays.
  const auto client =
      client_with([](auto& l) { l.request_time = std::chrono::milliseconds(1000); });
  // No response head arrives within the second, so the time-out counts as a failure to send.
  auto sending = call(*client, {{"url", url("/http/delay?ms=8000")}, {"apiKey", ""}});
  ASSERT_FALSE(sending.ok);
  EXPECT_TRUE(sending.error.starts_with("请求失败: ")) << sending.error;
  EXPECT_NE(sending.error.find("timeout"), std::string::npos) << sending.error;

  // Here the head arrives in time and only the body stalls. The same limit expires, but the
  // message now speaks of reading the response.
  auto reading = call(*client, {{"url", url("/http/slow-body?ms=8000")}, {"apiKey", ""}});
  ASSERT_FALSE(reading.ok);
  EXPECT_TRUE(reading.error.starts_with("读取响应失败: ")) << reading.error;
  EXPECT_NE(reading.error.find("timeout"), std::string::npos) << reading.error;

  const auto lines = log_lines();
  const std::string u1 = url("/http/delay?ms=8000"), u2 = url("/http/slow-body?ms=8000");
  // The log repeats the caller's message without its leading label. strlen counts bytes, the same
  // unit substr uses, so the multi-byte label is cut off exactly.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "HTTP ERROR " + u1 + " -> " + sending.error.substr(strlen("请求失败: "))),
            lines.end());
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                "HTTP READ ERROR " + u2 + " -> " + reading.error.substr(strlen("读取响应失败: "))),
      lines.end());
}

// The closing words tell a caller whether repeating the request could make it happen twice.
// Failures up to and including the connection attempt say "not sent"; from then on they say
// "sent", even for a refused redirect, because the first request had already gone out.
TEST_F(HttpRequest, EveryFailureSaysWhetherTheRequestWasSent) {
  constexpr std::string_view kSent = "; the request was sent",
                             kNotSent = "; the request was not sent";
  vt::testing::LoopbackServer server;
  const vt::testing::UnansweredListener unanswered;
  const auto quick = client_with([](auto& l) { l.request_time = std::chrono::milliseconds(1000); });
  const auto small = client_with([](auto& l) { l.wire.answer_bytes = 1000; });
  const std::string off_list = "http://127.0.0.2:" + std::to_string(standin().port()) + "/x";
  struct Case {
    const char* what;
    // Borrowed from the unique_ptrs above, which live until the test ends.
    vt::net::Client* client;  // null: the program's limits
    json args;
    bool sent;
    // Left empty where the wording is not checked; searching for an empty string succeeds in any
    // message.
    std::string says;  // part of the message
  } cases[] = {
      {"a host off the list", nullptr, {{"url", off_list}}, false, "域名 127.0.0.2 不在白名单中"},
      {"no host", nullptr, {{"url", "nowhere"}}, false, "URL 格式错误"},
      {"another scheme", nullptr, {{"url", "ftp://127.0.0.1/x"}}, false, ""},
      {"a method it does not send",
       nullptr,
       {{"url", url("/http/echo")}, {"method", "patch"}},
       false,
       "不支持的HTTP方法: PATCH"},
      {"a line break in a header",
       nullptr,
       {{"url", url("/http/echo")}, {"headers", {{"X-A", "1\r\nX-B: 2"}}}},
       false,
       "invalid header value"},
      {"connection refused", nullptr, {{"url", "http://127.0.0.1:1/x"}}, false, "请求失败: "},
      {"the connection never completes",
       quick.get(),
       {{"url", unanswered.url("/x")}},
       false,
       "timeout"},
      {"no answer in time", quick.get(), {{"url", url("/http/delay?ms=8000")}}, true, "timeout"},
      {"the body stops coming",
       quick.get(),
       {{"url", url("/http/slow-body?ms=8000")}},
       true,
       "读取响应失败: "},
      {"the connection is cut after the request",
       nullptr,
       {{"url", server.url("/close")}},
       true,
       "请求失败: "},
      {"an answer too large",
       small.get(),
       {{"url", url("/http/large?bytes=5000&chunked=1")}},
       true,
       "larger than 1000 bytes"},
      {"a redirect off the list",
       nullptr,
       {{"url", url("/http/redirect?to=http%3A%2F%2F127.0.0.2%2Fx")}},
       true,
       "redirect to"},
  };
  // The loop variable is not const because each row's arguments are completed here. A method set
  // by the row, such as patch, is kept, and the others become GET.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.args["apiKey"] = "";
    c.args["method"] = c.args.value("method", "GET");
    const auto o = call(c.client ? *c.client : vt::testing::default_client(), c.args);
    ASSERT_FALSE(o.ok);
    EXPECT_TRUE(o.error.ends_with(c.sent ? kSent : kNotSent)) << o.error;
    // Neither ending is a part of the other, so this check catches a message that makes both
    // claims.
    EXPECT_EQ(o.error.find(c.sent ? kNotSent : kSent), std::string::npos) << o.error;
    EXPECT_NE(o.error.find(c.says), std::string::npos) << o.error;
  }
  // A single arrival also proves that a connection cut after the request does not lead to a silent
  // second attempt.
  EXPECT_EQ(server.arrivals(), std::vector<std::string>{"/close"});
}

TEST_F(HttpRequest, ConnectionFailureIsASendFailure) {
  // A port nothing listens on: take one from a closed stand-in-free range by asking the kernel.
  auto o = call({{"url", "http://127.0.0.1:1/x"}, {"apiKey", ""}});
  ASSERT_FALSE(o.ok);
  // Only the beginning is fixed; what follows the URL gives the cause and is left open here.
  EXPECT_TRUE(o.error.starts_with("请求失败: error sending request for url (http://127.0.0.1:1/x)"))
      << o.error;
}

TEST_F(HttpRequest, Redirects) {
  const std::string port = std::to_string(standin().port());
  auto redirect = [&](const std::string& to, int status = 302) {
    std::string escaped;
    for (unsigned char ch : to) {
      if (std::isalnum(ch) || ch == '/' || ch == '.' || ch == '-') {
        escaped += static_cast<char>(ch);
      } else {
        char buf[4];
        // The four bytes hold the percent sign, two hex digits and the terminating NUL.
        snprintf(buf, sizeof buf, "%%%02X", ch);
        escaped += buf;
      }
    }
    return url("/http/redirect?status=" + std::to_string(status) + "&to=" + escaped);
  };
  struct Case {
    const char* what;
    std::string url;
    std::string method;
    std::string final_method;  // "" = refused
    std::string final_body;
    std::vector<std::string> authorization;
    std::string refusal;  // part of the message
    // Counts the first request too: ten followed redirects make 11 arrivals. A chain of eleven
    // also stops at 11, since its last hop is not made, and a refused target leaves just 1.
    std::size_t arrivals;
  } cases[] = {
      {"302 on the same host keeps Authorization, POST becomes GET",
       redirect("/http/echo"),
       "POST",
       "GET",
       "",
       {"Bearer k"},
       "",
       2},
      {"307 keeps the method and the body",
       redirect("/http/echo", 307),
       "POST",
       "POST",
       R"({"a":1})",
       {"Bearer k"},
       "",
       2},
      {"303 turns PUT into GET",
       redirect("/http/echo", 303),
       "PUT",
       "GET",
       "",
       {"Bearer k"},
       "",
       2},
      {"another allowed host gets no Authorization",
       redirect("http://localhost:" + port + "/http/echo", 307),
       "POST",
       "POST",
       R"({"a":1})",
       {},
       "",
       2},
      {"a host off the list is never contacted",
       redirect("http://127.0.0.2:" + port + "/x"),
       "GET",
       "",
       "",
       {},
       "127.0.0.2",
       1},
      {"a name off the list",
       redirect("http://evil.example/x"),
       "GET",
       "",
       "",
       {},
       "evil.example",
       1},
      {"look-alike suffix",
       redirect("http://evillocalhost:" + port + "/x"),
       "GET",
       "",
       "",
       {},
       "evillocalhost",
       1},
      {"a name under the numeric entry",
       redirect("http://evil.example.127.0.0.1:" + port + "/x"),
       "GET",
       "",
       "",
       {},
       "host evil.example.127.0.0.1 is not on the allow-list",
       1},
      {"a backslash in the authority",
       redirect("http://evil.example\\@127.0.0.1:" + port + "/http/echo"),
       "GET",
       "",
       "",
       {},
       "redirect location is not a valid URL",
       1},
      {"another scheme",
       redirect("gopher://localhost:" + port + "/x"),
       "GET",
       "",
       "",
       {},
       "scheme",
       1},
      {"ten redirects are followed",
       url("/http/redirect-chain/10"),
       "GET",
       "GET",
       "",
       {"Bearer k"},
       "",
       11},
      {"the eleventh is not",
       url("/http/redirect-chain/11"),
       "GET",
       "",
       "",
       {},
       "too many redirects",
       11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Arrivals are counted per row, so the journal must start empty each time.
    standin().reset();
    // The body goes along in the GET rows too, so an empty final body means that it was dropped on
    // the way and had not been absent from the start.
    auto o = call({{"url", c.url}, {"apiKey", "k"}, {"method", c.method}, {"body", {{"a", 1}}}});
    if (c.final_method.empty()) {
      ASSERT_FALSE(o.ok);
      EXPECT_TRUE(o.error.starts_with("请求失败: ")) << o.error;
      EXPECT_NE(o.error.find(c.refusal), std::string::npos) << o.error;
    } else {
      json echo = echo_of(o);
      EXPECT_EQ(echo["method"], c.final_method);
      EXPECT_EQ(echo["body"], c.final_body);
      EXPECT_EQ(values_of(sent_headers(echo), "authorization"), c.authorization);
      // Content-Type has to go together with the body it described.
      if (c.final_body.empty()) {
        EXPECT_TRUE(values_of(sent_headers(echo), "content-type").empty());
      }
    }
    EXPECT_EQ(standin().journal().size(), c.arrivals);
  }
}

TEST_F(HttpRequest, ManyInFlightShareConnections) {
  constexpr int kCount = 64;
  std::vector<std::future<vt::Outcome>> pending;
  for (int i = 0; i < kCount; ++i) {
    // launch::async gives each call its own thread. With the default policy the calls might be
    // deferred and run one by one inside get(), and nothing would overlap.
    pending.push_back(std::async(std::launch::async, [i] {
      return call({{"url", url("/http/delay?ms=200&n=" + std::to_string(i))}, {"apiKey", ""}});
    }));
  }
  // Waits for all the answers, so the journal is complete when it is counted below.
  for (auto& p : pending) EXPECT_EQ(echo_of(p.get())["method"], "POST");
  EXPECT_EQ(standin().journal().size(), static_cast<std::size_t>(kCount));
  // The stand-in saw them at the same time, not one after the other.
  EXPECT_GE(standin().control("GET", "concurrency")["peak"].get<int>(), 2);

  // One after the other, requests to one host reuse the connection.
  auto first = echo_of(call({{"url", url("/http/echo")}, {"apiKey", ""}}));
  auto second = echo_of(call({{"url", url("/http/echo")}, {"apiKey", ""}}));
  // remotePort is the client's end of the connection as the server saw it, so equal ports mean
  // that the same connection was used.
  EXPECT_EQ(first["remotePort"], second["remotePort"]);
}

TEST_F(HttpRequest, ConnectionsOfABurstAreKeptForTheNext) {
  // Between two bursts no request runs at all; the connections the first one opened still serve
  // the second.
  constexpr int kWidth = 16;
  // Runs 16 requests at once and returns the set of client ports they used; requests that shared a
  // connection collapse into one entry. The tasks may hold `tag` by reference because each future
  // is waited for before the function returns.
  auto burst = [](const std::string& tag) {
    std::vector<std::future<vt::Outcome>> pending;
    for (int i = 0; i < kWidth; ++i) {
      pending.push_back(std::async(std::launch::async, [&tag, i] {
        return call(
            {{"url", url("/http/delay?ms=150&" + tag + "=" + std::to_string(i))}, {"apiKey", ""}});
      }));
    }
    std::set<int> ports;
    for (auto& p : pending) ports.insert(echo_of(p.get())["remotePort"].get<int>());
    return ports;
  };
  const std::set<int> first = burst("a");
  const std::set<int> second = burst("b");
  // With a single connection the loop below would show little about keeping a whole burst's
  // connections.
  ASSERT_GE(first.size(), 2u);
  // Every connection of the first burst (a request may have waited for one of them) carries a
  // request of the second.
  for (int port : first)
    EXPECT_TRUE(second.count(port)) << "connection from port " << port << " was closed";
}

TEST_F(HttpRequest, BeyondTheDescriptorLimitRequestsWaitForAConnection) {
  // Far more requests at once than the process may open descriptors: every one is answered.
  standin();  // started (with its pipes) before the limit is lowered
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  // Lowers the soft limit only, and takes the minimum so that an already lower limit is not
  // raised. The hard limit stays, which allows the old value to be restored without privileges.
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

  constexpr int kCount = 600;
  std::mutex mutex;
  std::condition_variable answered;
  int done = 0;
  std::vector<std::string> failures;
  for (int i = 0; i < kCount; ++i) {
    // Calls the client directly, not through call(), which would block. All 600 requests are thus
    // handed over from this one thread before any answer is waited for.
    vt::testing::default_client().http_request(
        vt::net::decode_http_request_args(
            {{"url", url("/http/delay?ms=20&n=" + std::to_string(i))}, {"apiKey", ""}}),
        [&](vt::Outcome o) {
          // Completions arrive on another thread than the one waiting below, so the counter and
          // the failure list are shared under this mutex.
          std::lock_guard lock(mutex);
          if (!o.ok) failures.push_back(o.error);
          ++done;
          // Notifying while the lock is held keeps the waiting test from seeing the final count
          // and destroying the condition variable before this call is done with it.
          answered.notify_all();
        });
  }
  {
    std::unique_lock lock(mutex);
    // The callbacks refer to locals of this test, so it may not go on until all of them have run.
    // The predicate covers answers that came before the wait as well as spurious wake-ups.
    answered.wait(lock, [&] { return done == kCount; });
  }
  // The limit belongs to the whole process and would otherwise stay lowered for the tests that
  // follow.
  setrlimit(RLIMIT_NOFILE, &old);
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kCount
                                << " failed, the first: " << failures.front();
}

// The delays are 1400 and 1000 ms against a limit of 2000 ms. If waiting counted, whichever
// request went second would need 2400 ms and time out, so the test holds in either order.
TEST_F(HttpRequest, AWaitForATurnDoesNotCountAgainstTheTimeLimit) {
  // One request on the wire at a time: the second waits for the first, then still has its whole
  // limit (each alone is well within it, the two together are not).
  const auto client = client_with([](auto& l) {
    l.request_time = std::chrono::milliseconds(2000);
    l.wire.slots = 1;
  });
  auto first = std::async(std::launch::async, [&] {
    return call(*client, {{"url", url("/http/delay?ms=1400")}, {"apiKey", ""}});
  });
  auto second = std::async(std::launch::async, [&] {
    return call(*client, {{"url", url("/http/delay?ms=1000")}, {"apiKey", ""}});
  });
  EXPECT_EQ(echo_of(first.get())["url"], "/http/delay?ms=1400");
  EXPECT_EQ(echo_of(second.get())["url"], "/http/delay?ms=1000");
  // A peak of exactly 1 confirms that the two really took turns; otherwise both could succeed
  // without any waiting.
  EXPECT_EQ(standin().control("GET", "concurrency")["peak"].get<int>(), 1);
}

TEST_F(HttpRequest, AWaitForATurnIsBoundedAndSaysSo) {
  const auto client = client_with([](auto& l) {
    l.wire.slots = 1;
    // Far shorter than the 1500 ms for which the first request occupies the only slot, so the
    // second gives up while the first is still running.
    l.wire.queue_wait = std::chrono::milliseconds(200);
  });
  auto busy = std::async(std::launch::async, [&] {
    return call(*client, {{"url", url("/http/delay?ms=1500")}, {"apiKey", ""}});
  });
  // The first one is on the wire before the second is made.
  ASSERT_TRUE(vt::testing::wait_until([] { return standin().journal().size() == 1; }));
  const std::string queued = url("/http/echo/queued");
  auto o = call(*client, {{"url", queued}, {"apiKey", ""}});
  ASSERT_FALSE(o.ok);
  // The message names the bound and the number of slots, so a full queue can be told from a slow
  // server. The note that nothing was sent stands before the closing "(queue timeout)" here, not
  // at the very end.
  EXPECT_EQ(o.error, "请求失败: error sending request for url (" + queued +
                         "): no connection became free within 200 ms (all 1 in use); the request "
                         "was not sent (queue timeout)");
  // The request that held the slot is unaffected by the other one giving up. Waiting for it also
  // means that both calls are finished before the journal is read.
  EXPECT_TRUE(busy.get().ok);
  const json journal = standin().journal();
  ASSERT_EQ(journal.size(), 1u);  // the waiting one never went out
  EXPECT_EQ(journal[0]["path"], "/http/delay");
  const auto lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "HTTP ERROR " + queued + " -> " + o.error.substr(strlen("请求失败: "))),
            lines.end());
}

TEST_F(HttpRequest, AnswersAreReadUpToTheSizeLimit) {
  // Builds the complete expected message. The limit is passed as text because it is shown in
  // different units: "1000 bytes" for the small one and "64 MiB" for the program's own.
  const auto too_large = [](const std::string& u, const std::string& limit) {
    return "读取响应失败: error decoding response body for url (" + u +
           "): the answer is larger than " + limit + "; reading stopped; the request was sent";
  };
  struct Case {
    std::optional<std::size_t> limit;  // 1000, or nullopt: the program's own
    std::string path;
    std::optional<std::string> refused_as;  // the limit as the message names it
  };
  // One byte past the program's limit: 64 * 1048576 + 1 = 67108865.
  const std::string over_real = std::to_string((64u << 20) + 1);
  // The limit is inclusive: 1000 bytes pass and 1001 do not. A declared length can be refused up
  // front, while a chunked answer gives no total and is found too large only as it is read; both
  // paths must give the same message.
  const std::vector<Case> cases = {
      {1000, "/http/large?bytes=1000", std::nullopt},
      {1000, "/http/large?bytes=1000&chunked=1", std::nullopt},
      {1000, "/http/large?bytes=1001", "1000 bytes"},            // declared length
      {1000, "/http/large?bytes=1001&chunked=1", "1000 bytes"},  // found while reading
      {1000, "/http/large?bytes=5000000&chunked=1", "1000 bytes"},
      {std::nullopt, "/http/large?bytes=" + over_real, "64 MiB"},
  };
  const auto limited = client_with([](auto& l) { l.wire.answer_bytes = 1000; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A row with a limit uses the client built for 1000 bytes; the others use the default client.
    vt::net::Client& client = c.limit ? *limited : vt::testing::default_client();
    const std::string u = url(c.path);
    auto o = call(client, {{"url", u}, {"method", "GET"}, {"apiKey", ""}});
    if (!c.refused_as) {
      // The accepted rows all ask for exactly 1000 bytes, so one expected body serves them.
      EXPECT_EQ(result_of(o)["body"], std::string(1000, 'x'));
      continue;
    }
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.error, too_large(u, *c.refused_as));
  }
  // The connection that was cut serves no later request wrongly.
  EXPECT_EQ(echo_of(call(*limited, {{"url", url("/http/echo")}, {"apiKey", ""}}))["method"],
            "POST");
  // The default client also broke off an answer, the one above 64 MiB, so it gets the same check
  // as the limited one.
  EXPECT_EQ(echo_of(call({{"url", url("/http/echo")}, {"apiKey", ""}}))["method"], "POST");
}

}  // namespace

namespace {

// At exit the network thread stops although requests are still in flight; their completions are
// abandoned, and the process ends normally.
TEST(HttpRequestExit, EndsWithRequestsInFlight) {
  // The threadsafe style runs the test binary anew for the child. A plain fork would copy only the
  // calling thread, leaving a network thread started by earlier tests absent from the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto& standin = Standin::shared();
        for (int i = 0; i < 4; ++i) {
          // Each request is delayed by a minute, so all four are still open when exit is called.
          // Their completion aborts, which means that if one were run during shutdown the child
          // would die from a signal and not end with code 0.
          vt::testing::default_client().http_request(
              vt::net::decode_http_request_args(
                  {{"url", standin.url("/http/delay?ms=60000")}, {"apiKey", ""}}),
              [](vt::Outcome) { std::abort(); });
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
