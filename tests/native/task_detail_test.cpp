// The signed task-detail request: signing, the path on the wire, the strict reader, and the
// request itself against the stand-in (which recomputes the signature).
#include "net/task_detail.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/installation.hpp"
#include "net/http_request.hpp"
#include "net/transfer.hpp"
#include "secrets/secret_store.hpp"
#include "support/standin_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

using vt::json;
using namespace vt::net;
using vt::testing::Standin;

// The two 131-byte keys are longer than SHA-256's 64-byte block, so HMAC hashes them to 32 bytes
// before use. The last row signs with an empty key, which the request tests below depend on as
// well.
TEST(Signing, Rfc4231Vectors) {
  struct Case {
    std::string key, data, mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"", "x", "4cbc96099a6467ce002461f10549b4898265ebe6188b45efacc44293516e62c4"},  // empty key
  };
  for (const auto& c : cases) EXPECT_EQ(hmac_sha256_hex(c.key, c.data), c.mac);
}

// Pins the exact bytes that are signed, for an id holding a quote, a space and a non-ASCII
// character. In the path the id stands raw; in the body it is JSON-escaped, so the quote appears
// as " in one place and as \" in the other.
TEST(Signing, TheMessageOfAFixedTimestamp) {
  const std::string id = "a\"b 中";
  const std::string path = "/api/client/tasks/" + id;
  const std::string body = signed_body(id);
  EXPECT_EQ(body, "{\"task_id\":\"a\\\"b 中\"}");
  const std::string message = signing_message("1700000000123", "GET", path, body);
  EXPECT_EQ(message, "1700000000123\nGET\n/api/client/tasks/a\"b 中\n{\"task_id\":\"a\\\"b 中\"}");
  // Four parts make three separators, so no newline follows the body. A trailing one would change
  // every signature.
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 3);
  // This overload takes the parts and must join them exactly as signing_message does. The key is
  // used as its UTF-8 bytes.
  EXPECT_EQ(hmac_sha256_hex("签名-key", "1700000000123", "GET", path, body),
            "b88e0d0bd85cfdc9510e9325939230e93ae36be02452980763dee17d8b0bd5ae");
}

TEST(Signing, SignedBodyEscapesAsJsonRequires) {
  EXPECT_EQ(signed_body("x/y"), R"({"task_id":"x/y"})");
  EXPECT_EQ(signed_body("t\tn\n\x01"), R"({"task_id":"t\tn\n\u0001"})");
  EXPECT_EQ(signed_body("\\"), R"({"task_id":"\\"})");
}

TEST(Signing, Timestamp) {
  const std::string ts = now_millis();
  // all_of is true for an empty text, so emptiness has to be ruled out before the digits are
  // checked.
  ASSERT_FALSE(ts.empty());
  EXPECT_TRUE(std::all_of(ts.begin(), ts.end(), ::isdigit)) << ts;
  EXPECT_NE(ts[0], '0');
  // Milliseconds since 1970 have had 13 digits since 2001. A clock read in seconds gives 10 digits
  // and fails here.
  EXPECT_GE(ts.size(), 13u);
}

// An id becomes one path segment, so separators, query and fragment marks, the percent sign of an
// encoded slash and the two dot segments are refused. Only the whole ids "." and ".." count as dot
// segments: "a.b" and "..." pass, and so does the empty id.
TEST(TaskIds, IdsThatWouldAddressAnotherResourceAreRefused) {
  for (const char* bad : {"a/b", "../x", "a?b", "a#b", "a\\b", "a%2fb", ".", ".."}) {
    EXPECT_TRUE(task_id_refusal(bad)) << bad;
  }
  for (const char* good : {"task-1", "a.b", "...", "中 文", "a\"b", ""}) {
    EXPECT_FALSE(task_id_refusal(good)) << good;
  }
}

// Letters, digits, "-", ".", "_", "~" and the slashes stay as they are. Other characters are
// encoded byte by byte, so 中, three bytes in UTF-8, becomes %E4%B8%AD. The control bytes 0x7f and
// 0x01 are encoded too.
TEST(TaskIds, TheWirePathEncodesWhatCannotStandInARequestLine) {
  EXPECT_EQ(wire_path("/api/client/tasks/abc-1.2_~"), "/api/client/tasks/abc-1.2_~");
  EXPECT_EQ(wire_path("/api/client/tasks/中 \"<>`{}|^[]\x7f\x01"),
            "/api/client/tasks/%E4%B8%AD%20%22%3C%3E%60%7B%7D%7C%5E%5B%5D%7F%01");
}

TEST(TaskDetailReader, Cases) {
  // Optional members missing from the answer come out as null, so this value of eight members is
  // also what an answer with only the four required texts must give.
  const json four = {{"task_id", "t1"},       {"task_type", "lipsync"}, {"name", "n"},
                     {"status", "completed"}, {"video_url", nullptr},   {"audio_url", nullptr},
                     {"thumbnail", nullptr},  {"extra_data", nullptr}};
  json all = four;
  all["video_url"] = "v";
  all["audio_url"] = "a";
  all["thumbnail"] = "t";
  // The value is a text that happens to hold JSON, and it must come back as that same text. A real
  // object in this place is refused by a row below.
  all["extra_data"] = "{\"k\":1}";
  // An empty error marks a row that must be accepted and compared with value. Rows with an error
  // leave value null, and it is not looked at.
  struct Case {
    const char* what;
    std::string body;
    json value;         // expected on success
    std::string error;  // part of the refusal
  } cases[] = {
      {"four required texts",
       R"({"task_id":"t1","task_type":"lipsync","name":"n","status":"completed"})", four, ""},
      {"all eight, unknown members ignored",
       R"({"task_id":"t1","task_type":"lipsync","name":"n","status":"completed","video_url":"v","audio_url":"a","thumbnail":"t","extra_data":"{\"k\":1}","x":{"y":1}})",
       all, ""},
      {"optional nulls",
       R"({"task_id":"t1","task_type":"lipsync","name":"n","status":"completed","video_url":null})",
       four, ""},
      {"an array of eight", R"(["t1","lipsync","n","completed",null,null,null,null])", four, ""},
      {"trailing white space",
       "{\"task_id\":\"t1\",\"task_type\":\"lipsync\",\"name\":\"n\",\"status\":\"completed\"} "
       "\t\r\n",
       four, ""},
      {"an unknown member twice",
       R"({"x":1,"x":2,"task_id":"t1","task_type":"lipsync","name":"n","status":"completed"})",
       four, ""},
      {"an array of seven", R"(["t1","lipsync","n","completed",null,null,null])", nullptr,
       "invalid length 7, expected struct TaskDetail with 8 elements"},
      {"an array of nine", R"(["t1","lipsync","n","completed",null,null,null,null,null])", nullptr,
       "invalid length 9, expected fewer elements in array"},
      {"extra_data as an object",
       R"({"task_id":"t1","task_type":"l","name":"n","status":"s","extra_data":{}})", nullptr,
       "invalid type: map, expected a string"},
      {"status as a number", R"({"task_id":"t1","task_type":"l","name":"n","status":1})", nullptr,
       "invalid type: integer `1`, expected a string"},
      {"a required field null", R"({"task_id":"t1","task_type":"l","name":null,"status":"s"})",
       nullptr, "invalid type: null, expected a string"},
      {"a required field missing", R"({"task_id":"t1","task_type":"l","status":"s"})", nullptr,
       "missing field `name`"},
      {"an error body", R"({"error":"unauthorized"})", nullptr, "missing field `task_id`"},
      {"a field twice", R"({"task_id":"t1","task_type":"l","name":"n","status":"s","status":"t"})",
       nullptr, "duplicate field `status`"},
      {"trailing text", R"({"task_id":"t1","task_type":"l","name":"n","status":"s"} x)", nullptr,
       "parse"},
      {"a byte order mark",
       "\xEF\xBB\xBF{\"task_id\":\"t1\",\"task_type\":\"l\",\"name\":\"n\",\"status\":\"s\"}",
       nullptr, "expected value"},
      {"not JSON", "<html>", nullptr, "parse"},
      {"empty", "", nullptr, "parse"},
      {"a string", R"("t1")", nullptr, "invalid type: string \"t1\", expected struct TaskDetail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      json v = read_task_detail(c.body);
      // Reaching this line on a row that names an error means the reader accepted a bad body, so
      // the parsed value is printed to show what it made of it.
      EXPECT_TRUE(c.error.empty()) << "accepted: " << v.dump();
      EXPECT_EQ(v, c.value);
    } catch (const std::exception& e) {
      EXPECT_FALSE(c.error.empty()) << e.what();
      // The row holds only a part of the message, so it is searched for rather than compared. An
      // empty part is found in any text, which is why the check above has to catch an unexpected
      // refusal.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

// One body is an object with its members in another order, the other an array whose positions name
// the fields. Both must give the same text.
TEST(TaskDetailReader, MembersComeInTheFieldOrderWhateverTheAnswersOrder) {
  const char* expected =
      R"({"task_id":"t1","task_type":"l","name":"n","status":"s","video_url":"v",)"
      R"("audio_url":null,"thumbnail":"t","extra_data":null})";
  for (
      const char* body :
      {R"({"thumbnail":"t","video_url":"v","status":"s","name":"n","task_type":"l","task_id":"t1"})",
       R"(["t1","l","n","s","v",null,"t",null])"}) {
    SCOPED_TRACE(body);
    // Comparing the dumped text, not the parsed value, is what makes the member order count.
    EXPECT_EQ(read_task_detail(body).dump(), expected);
  }
}

class SignedRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin().reset();
    standin().set_state({{"detailSignKey", kKey},
                         {"detailSessionToken", kToken},
                         {"detailFingerprint", kFingerprint}});
  }
  // The time limit lives outside the fixture. Clearing it here, which also happens after a failed
  // assertion, keeps the 300 ms of the time-out test from reaching the tests that follow.
  void TearDown() override { vt::net::testing::set_time_limit(std::nullopt); }

  static Standin& standin() { return Standin::shared(); }
  static constexpr const char* kKey = "签名-key";
  static constexpr const char* kToken = "session-token-1";
  static constexpr const char* kFingerprint =
      "0f0e0d0c0b0a09080706050403020100f0e0d0c0b0a090807060504030201000";

  static vt::Outcome fetch(const std::string& id,
                           SigningInputs inputs = {kFingerprint, kKey, kToken},
                           std::string base = "") {
    if (base.empty()) base = standin().origin();
    return vt::testing::await_outcome([&](vt::Completion done) {
      send_task_detail(id, inputs, base, "1700000000123", std::move(done));
    });
  }
  static json signed_requests() { return standin().state().value("signedRequests", json::array()); }
};

TEST_F(SignedRequest, TheStandInAcceptsTheSignatureAndTheHeadersComeInOrder) {
  auto o = fetch("task-1");
  ASSERT_TRUE(o.ok) << o.error;
  // Members in the record's field order, as the page receives them.
  EXPECT_EQ(
      o.value.dump(),
      R"({"task_id":"task-1","task_type":"lipsync","name":"任务 task-1","status":"completed",)"
      R"("video_url":null,"audio_url":null,"thumbnail":null,"extra_data":null})");
  auto journal = standin().journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["method"], "GET");
  // The JSON body is part of the signed message but is not sent: the GET goes out with an empty
  // body, and the receiver has to rebuild the signed text from the id.
  EXPECT_EQ(journal[0]["body"], "");
  std::vector<std::string> names, values;
  const auto& raw = journal[0]["rawHeaders"];
  // The raw headers are one flat list of name, value, name, value, hence the step of two. Host and
  // Accept are left out because their position is not part of the order checked here.
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
    if (raw[i] == "Host" || raw[i] == "Accept") continue;
    names.push_back(raw[i]);
    values.push_back(raw[i + 1]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "Authorization", "Device-Fingerprint",
                                             "Timestamp", "Sign"}));
  EXPECT_EQ(values[0], "application/json");
  EXPECT_EQ(values[1], std::string("Bearer ") + kToken);
  EXPECT_EQ(values[2], kFingerprint);
  EXPECT_EQ(values[3], "1700000000123");
  // The stand-in recomputed the signature on its own and accepted this one.
  auto seen = signed_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["sign"], values[4]);
  EXPECT_EQ(seen[0]["valid"], true) << seen[0].dump();
}

TEST_F(SignedRequest, RawPathIsSignedWhileTheRequestLineCarriesItEncoded) {
  struct Case {
    std::string id, target;
  } cases[] = {
      {"任务 1", "/api/client/tasks/%E4%BB%BB%E5%8A%A1%201"},
      {"a\"b", "/api/client/tasks/a%22b"},
      {"v1.2", "/api/client/tasks/v1.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    standin().reset();
    standin().set_state({{"detailSignKey", kKey}, {"detailSessionToken", kToken}});
    auto o = fetch(c.id);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.value["task_id"], c.id);
    auto seen = signed_requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["target"], c.target);
    EXPECT_EQ(seen[0]["signedPath"], "/api/client/tasks/" + c.id);
    EXPECT_EQ(seen[0]["valid"], true) << seen[0].dump();
  }
}

// The body decides the outcome and the HTTP status does not: a 500 carrying a task detail
// succeeds, a 401 carrying only an error member fails as unreadable. Failures before an answer
// begin with 请求失败, failures in reading the answer with 解析响应失败.
TEST_F(SignedRequest, Outcomes) {
  const std::string path = "/api/client/tasks/t1";
  struct Case {
    const char* what;
    json script;  // null: the route answers
    SigningInputs inputs;
    std::string id;
    std::string error;  // "" = success; else its beginning
  } cases[] = {
      {"a 500 whose body is a task detail is a success",
       {{"path", path},
        {"status", 500},
        {"json", {{"task_id", "t1"}, {"task_type", "l"}, {"name", "n"}, {"status", "s"}}}},
       {kFingerprint, kKey, kToken},
       "t1",
       ""},
      {"a 401 with only an error member",
       {{"path", path}, {"status", 401}, {"json", {{"error", "no"}}}},
       {kFingerprint, kKey, kToken},
       "t1",
       "解析响应失败: missing field `task_id`"},
      {"trailing text",
       {{"path", path}, {"body", R"({"task_id":"t1","task_type":"l","name":"n","status":"s"}x)"}},
       {kFingerprint, kKey, kToken},
       "t1",
       "解析响应失败: "},
      {"a wrong key is refused by the backend",
       nullptr,
       {kFingerprint, "other", kToken},
       "t1",
       "解析响应失败: missing field `task_id`"},
      {"an empty key signs with an empty key",
       nullptr,
       {kFingerprint, "", kToken},
       "t1",
       "解析响应失败: "},  // the stand-in's key is not empty
      {"a session token that would break the header line",
       nullptr,
       {kFingerprint, kKey, "t\r\nX-Injected: 1"},
       "t1",
       "请求失败: "},
      {"an id with a slash", nullptr, {kFingerprint, kKey, kToken}, "a/../../x", "请求失败: "},
      {"the id ..", nullptr, {kFingerprint, kKey, kToken}, "..", "请求失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    standin().reset();
    standin().set_state({{"detailSignKey", kKey}, {"detailSessionToken", kToken}});
    if (!c.script.is_null()) standin().script(c.script);
    auto o = fetch(c.id, c.inputs);
    if (c.error.empty()) {
      EXPECT_TRUE(o.ok) << o.error;
    } else {
      ASSERT_FALSE(o.ok);
      EXPECT_TRUE(o.error.starts_with(c.error)) << o.error;
    }
    // These rows must be refused before anything is sent. The empty journal proves that, where the
    // error text alone could also come from a failed transfer.
    if (c.error.starts_with("请求失败")) {
      EXPECT_TRUE(standin().journal().empty());
    }
  }
}

// Both sides hold an empty key here, so the request must pass. An empty key is a value to sign
// with, unlike a key that was never stored, which task_get_detail refuses.
TEST_F(SignedRequest, AnEmptyStoredKeyIsUsedAsAnEmptyHmacKey) {
  standin().set_state({{"detailSignKey", ""}});
  auto o = fetch("t1", {kFingerprint, "", kToken});
  EXPECT_TRUE(o.ok) << o.error;
}

// The base is joined to the path as it stands: "/http/echo/" and "/api/client/tasks/t1" meet in a
// double slash. The signature covers only the second part, so the base has no influence on it.
TEST_F(SignedRequest, ABaseUrlEndingInASlashGivesTwoSlashes) {
  // A base with a path of its own, so that the stand-in reads the target as a path.
  auto o = fetch("t1", {kFingerprint, kKey, kToken}, standin().url("/http/echo/"));
  EXPECT_TRUE(o.error.starts_with("解析响应失败: ")) << o.error;  // the echo is no task detail
  auto journal = standin().journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["path"], "/http/echo//api/client/tasks/t1");
  // The signature was made over the single-slash path (computed apart: openssl dgst -sha256
  // -hmac over "1700000000123\nGET\n/api/client/tasks/t1\n{\"task_id\":\"t1\"}").
  const std::string sign = [&] {
    const auto& raw = journal[0]["rawHeaders"];
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
      if (raw[i] == "Sign") return raw[i + 1].get<std::string>();
    // With no Sign header the result is empty and the comparison below fails with a readable
    // message.
    return std::string();
  }();
  EXPECT_EQ(sign, "83d624f30288fcbbe4e7b7ceff138883e0c4fefeef98bf63ce2a367ea8dd1ddb");
}

TEST_F(SignedRequest, AnEmptyBaseUrlFailsToSend) {
  auto o = vt::testing::await_outcome([&](vt::Completion done) {
    send_task_detail("t1", {kFingerprint, kKey, kToken}, "", "1", std::move(done));
  });
  EXPECT_TRUE(o.error.starts_with("请求失败: ")) << o.error;
}

TEST_F(SignedRequest, ATimeOutIsASendFailure) {
  // The answer is held back for 5000 ms against a limit of 300 ms, so the limit is what ends the
  // request.
  vt::net::testing::set_time_limit(std::chrono::milliseconds(300));
  standin().script({{"path", "/api/client/tasks/slow"}, {"delayMs", 5000}});
  auto o = fetch("slow");
  EXPECT_TRUE(o.error.starts_with("请求失败: ")) << o.error;
  EXPECT_NE(o.error.find("timeout"), std::string::npos) << o.error;
}

// The whole command: credentials from the encrypted store, the base URL from BACKEND_URL.
TEST_F(SignedRequest, TaskGetDetailReadsTheStoreAndBackendUrl) {
  const vt::testing::TempDir dir("detail");
  std::filesystem::create_directories(dir / "config");
  std::ofstream(dir / "installation.json")
      << R"({"backend_url": "https://backend.invalid", "native": {"secret_store_label": "TEST-LABEL-18bytes"}})";
  setenv("VT_INSTALLATION", (dir / "installation.json").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("BACKEND_URL", standin().origin().c_str(), 1);
  // Has to come after the variables are set, so that the next read of the settings goes to the
  // file just written.
  vt::installation::reset_for_tests();

  auto run = [](const std::string& id) {
    return vt::testing::await_outcome(
        [&](vt::Completion done) { task_get_detail(id, std::move(done)); });
  };
  // The command looks for the signing key first and the session token second. Saving one secret at
  // a time moves it on by one step, and each missing one has its own message.
  EXPECT_EQ(run("t1").error, "签名密钥未设置，请先登录");
  vt::secrets::save_secret("sign_key", kKey);
  EXPECT_EQ(run("t1").error, "未登录，请先登录抖音账号");
  vt::secrets::save_secret("session_token", kToken);
  standin().set_state({{"detailFingerprint", vt::secrets::get_device_fingerprint()}});
  auto o = run("t1");
  EXPECT_TRUE(o.ok) << o.error;
  auto seen = signed_requests();
  // One request in all: the two runs without complete credentials ended before sending.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["valid"], true) << seen[0].dump();
  EXPECT_EQ(run("a/b").error.rfind("请求失败: ", 0), 0u);

  // With the variable gone the address comes from installation.json, which shows that BACKEND_URL
  // took precedence in the runs above.
  unsetenv("BACKEND_URL");
  EXPECT_EQ(backend_url(), "https://backend.invalid");
  unsetenv("VT_INSTALLATION");
  unsetenv("XDG_CONFIG_HOME");
  // The settings are dropped once more so that later tests do not go on with values from a folder
  // that is removed when this test ends.
  vt::installation::reset_for_tests();
}

}  // namespace
