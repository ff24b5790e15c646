// The command table: names, argument taking, where commands run and how they answer.
#include "app/dispatcher.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "support/lock_holder.hpp"
#include "support/main_loop.hpp"
#include "support/store_env.hpp"

namespace {

using vt::json;
using vt::app::Operations;

// Drives the command dispatcher with fake operations and, at the end, with the program's own store
// operations on real files. A test wraps a recording reply in an Invoke, hands it to
// dispatch_command and then pumps the main context until the answer has come. Operations may run
// on other threads, so what they record in Calls is guarded by a mutex; an Answer has no lock,
// because replies must arrive on the main thread. Order is tested by holding something back, be it
// a gate, a parked completion or the store's lock file, and looking at which commands answer
// meanwhile.
struct Answer {
  int count = 0;
  bool ok = false;
  json value;
  std::thread::id thread;
};

using vt::testing::barrier;
using vt::testing::drain;
using vt::testing::pump_until;

// Written by operations on worker threads while the test runs on the main one. Tests read the log
// without the lock only after the answers they waited for have come, when the operations behind
// them have finished logging.
struct Calls {
  std::mutex mutex;
  std::vector<std::string> log;
  std::map<std::string, vt::Completion> pending;  // completions of the proxy fake, by URL
  // Takes the mutex itself, and std::mutex is not recursive, so it must not be called by code that
  // already holds it.
  void add(std::string s) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(s));
  }
};

// The fakes keep a reference to calls, so it has to outlive the returned operations and whatever
// task still runs them. That is why tests declare calls first.
Operations fake_operations(Calls& calls) {
  Operations ops;
  ops.get_secret = [&](const std::string& key) {
    calls.add("get " + key);
    // Two keys choose a failure: "boom" throws the program's own error type and "weird" a plain
    // runtime_error. For both, the exception's text must become the rejection.
    if (key == "boom") throw vt::CommandError("签名密钥未设置，请先登录");
    if (key == "weird") throw std::runtime_error("unexpected");
    return "stored-" + key;
  };
  ops.save_secret = [&](const std::string& key, const std::string& value) {
    calls.add("save " + key + "=" + value);
  };
  ops.delete_secret = [&](const std::string& key) { calls.add("delete " + key); };
  ops.list_secret_keys = [&] {
    calls.add("list");
    return std::vector<std::string>{"a", "b"};
  };
  ops.get_sign_key = [&] { return std::string("sign"); };
  ops.get_device_fingerprint = [&] { return std::string(64, 'f'); };
  // Parks the completion instead of answering, so the test decides when, in which order and from
  // which thread the answer comes. Log and map change under one lock, which is why add is not
  // used. The URL is the key, so two requests in one test need different URLs.
  ops.http_request = [&](vt::net::HttpRequestArgs args, vt::Completion done) {
    std::lock_guard lock(calls.mutex);
    calls.log.push_back("http " + args.url);
    calls.pending[args.url] = std::move(done);
  };
  // Answers before returning, unlike the http_request fake, so the commands using it need no help
  // from the test to finish.
  ops.task_get_detail = [&](std::string id, vt::Completion done) {
    calls.add("detail " + id);
    done(vt::Outcome::success(json{{"task_id", id}}));
  };
  return ops;
}

// The answer is shared with the reply, so a reply that comes after the test stopped waiting still
// has somewhere to write.
struct Dispatched {
  bool handled = false;
  std::shared_ptr<Answer> answer = std::make_shared<Answer>();
};

Dispatched dispatch(const Operations& ops, const std::string& name, json args) {
  Dispatched d;
  // The reply holds its own reference to the answer; a reference to d would dangle once this
  // function returns.
  auto answer = d.answer;
  vt::shell::Invoke invoke{name, std::move(args), "main",
                           vt::shell::make_reply([answer](bool ok, json v) {
                             // Counted rather than flagged, so that a second reply to the same
                             // call can be noticed.
                             answer->count++;
                             answer->ok = ok;
                             answer->value = std::move(v);
                             answer->thread = std::this_thread::get_id();
                           })};
  // False means the name is not in the command table. The reply is then left unused.
  d.handled = vt::app::dispatch_command(invoke, ops);
  return d;
}

TEST(Dispatcher, TableHasTheThirteenNamesInOrder) {
  std::vector<std::string_view> expected = {"get_secret",
                                            "save_secret",
                                            "delete_secret",
                                            "list_secret_keys",
                                            "get_sign_key",
                                            "local_config_save",
                                            "local_config_load",
                                            "get_device_fingerprint",
                                            "http_request",
                                            "task_get_detail",
                                            "ai_tts",
                                            "ai_clone_voice",
                                            "ai_clone_image"};
  // Vector equality makes this a check of order and count as well as spelling.
  EXPECT_EQ(vt::app::command_table_names(), expected);
}

TEST(Dispatcher, NamesAreMatchedByteForByte) {
  Calls calls;
  auto ops = fake_operations(calls);
  for (std::string name : {"GET_SECRET", "get_secret ", " get_secret", "getSecret", "get_secre",
                           "get_secret\n", "", "AI_TTS", "ai_tts ", "plugin:fs|read_file"}) {
    // The arguments would satisfy get_secret, so the name is the one thing that can turn the call
    // down.
    auto d = dispatch(ops, name, json{{"key", "a"}});
    EXPECT_FALSE(d.handled) << name;
  }
  EXPECT_TRUE(calls.log.empty());
}

// One call and what must come of it. For a failure, value is the error text; for a command without
// a result it is null. calls is the exact operation log, empty where the arguments must be turned
// down first.
struct Case {
  std::string name;
  json args;
  bool ok;
  json value;
  std::vector<std::string> calls;
};

// Dispatches each case against fresh fake operations and checks its one answer, delivered on
// the main context, and the operations it ran.
void expect_answers(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    // New for each case, so the log compared below holds this case's operations and nothing from
    // an earlier one.
    Calls calls;
    auto ops = fake_operations(calls);
    auto d = dispatch(ops, c.name, c.args);
    // Fatal checks return from this helper, so the cases after a failing one are not run.
    ASSERT_TRUE(d.handled);
    ASSERT_TRUE(pump_until([&] { return d.answer->count > 0; }));
    EXPECT_EQ(d.answer->ok, c.ok);
    EXPECT_EQ(d.answer->value, c.value);
    // The operation may have run elsewhere, but its answer has to arrive on the thread that pumps
    // the main context, which is this one.
    EXPECT_EQ(d.answer->thread, std::this_thread::get_id());
    EXPECT_EQ(calls.log, c.calls);
  }
}

TEST(Dispatcher, InlineCommandsTakeTheirArgumentsAndAnswer) {
  const std::string missing_key =
      "invalid args `key` for command `get_secret`: command get_secret missing required key key";
  // Arguments are checked in order, key before value: {"value": 5} alone reports the missing key,
  // not the mistyped value. Members the command does not know are ignored. The local_config
  // commands use the same operations as the secret ones, which is why local_config_load logs "get
  // k".
  std::vector<Case> cases = {
      {"get_secret", {{"key", "k"}}, true, "stored-k", {"get k"}},
      {"get_secret", json::object(), false, missing_key, {}},
      {"get_secret",
       {{"key", 5}},
       false,
       "invalid args `key` for command `get_secret`: invalid type: integer `5`, expected a string",
       {}},
      {"get_secret",
       {{"key", nullptr}},
       false,
       "invalid args `key` for command `get_secret`: invalid type: null, expected a string",
       {}},
      {"get_secret",
       {{"key", json::array()}},
       false,
       "invalid args `key` for command `get_secret`: invalid type: sequence, expected a string",
       {}},
      {"local_config_load",
       json::object(),
       false,
       "invalid args `key` for command `local_config_load`: command local_config_load missing "
       "required key key",
       {}},
      {"local_config_load", {{"key", "k"}, {"extra", 1}}, true, "stored-k", {"get k"}},
      {"save_secret",
       {{"key", "a"}, {"value", 5}},
       false,
       "invalid args `value` for command `save_secret`: invalid type: integer `5`, expected a "
       "string",
       {}},
      {"save_secret",
       {{"value", 5}},
       false,
       "invalid args `key` for command `save_secret`: command save_secret missing required key key",
       {}},
      {"save_secret", {{"key", "a"}, {"value", "x"}}, true, nullptr, {"save a=x"}},
      {"local_config_save", {{"key", "a"}, {"value", "中文"}}, true, nullptr, {"save a=中文"}},
      {"local_config_save",
       {{"key", true}, {"value", "x"}},
       false,
       "invalid args `key` for command `local_config_save`: invalid type: boolean `true`, expected "
       "a "
       "string",
       {}},
      {"delete_secret", {{"key", "a"}}, true, nullptr, {"delete a"}},
      {"list_secret_keys", {{"key", "ignored"}}, true, json::array({"a", "b"}), {"list"}},
      {"list_secret_keys", json::object(), true, json::array({"a", "b"}), {"list"}},
      {"get_sign_key", json::object(), true, "sign", {}},
      {"get_device_fingerprint", json::object(), true, std::string(64, 'f'), {}},
      {"get_secret", {{"key", "boom"}}, false, "签名密钥未设置，请先登录", {"get boom"}},
      {"get_secret", {{"key", "weird"}}, false, "unexpected", {"get weird"}},
  };
  expect_answers(cases);
}

TEST(Dispatcher, StoreCommandsRunOffTheMainThreadOneAtATimeInOrder) {
  // The first command waits until the test lets it go, after every command was dispatched: the
  // dispatcher returned at once for each, and the other store commands waited their turn. The
  // fingerprint needs no store and answers meanwhile.
  Calls calls;
  auto ops = fake_operations(calls);
  std::promise<void> go;
  // Opened once by go.set_value. The wait on it below is limited to ten seconds, so a broken test
  // fails rather than hangs.
  std::shared_future<void> gate = go.get_future().share();
  std::atomic<int> running{0}, overlapped{0};
  std::set<std::thread::id> threads;
  // The body shared by the replaced store operations. running counts those inside at this moment:
  // fetch_add returns the earlier value, so anything but 0 means another one had not left yet, and
  // overlapped records it.
  const auto turn = [&](const std::string& what) {
    if (running.fetch_add(1) != 0) ++overlapped;
    {
      // The inner block releases the mutex before the gate is waited on and before add, which
      // locks the same mutex and would otherwise deadlock.
      std::lock_guard lock(calls.mutex);
      threads.insert(std::this_thread::get_id());
    }
    if (what == "get slow") gate.wait_for(std::chrono::seconds(10));
    // Logged after the wait, so an operation that overtook the slow one would show up ahead of it
    // in the log.
    calls.add(what);
    running.fetch_sub(1);
  };
  // Replaces the plain fakes so that reads and writes pass through turn. The fingerprint operation
  // stays outside it and therefore neither logs nor counts as running.
  ops.get_secret = [&](const std::string& key) {
    turn("get " + key);
    return "stored-" + key;
  };
  ops.save_secret = [&](const std::string& key, const std::string& value) {
    turn("save " + key + "=" + value);
  };
  ops.get_device_fingerprint = [&] { return std::string(64, 'f'); };

  // Needs no lock as long as replies arrive on the main thread. It collects the indexes of sent in
  // the order of their answers.
  std::vector<std::string> answered;  // main thread only
  // Call 2 has a mistyped key and runs no operation, yet its rejection must keep its place in the
  // queue. Call 4, the fingerprint, is the one that may overtake.
  const std::vector<std::pair<std::string, json>> sent = {
      {"get_secret", {{"key", "slow"}}},  {"save_secret", {{"key", "a"}, {"value", "1"}}},
      {"get_secret", {{"key", 5}}},       {"local_config_save", {{"key", "a"}, {"value", "2"}}},
      {"get_device_fingerprint", json{}}, {"local_config_load", {{"key", "a"}}},
  };
  for (std::size_t i = 0; i < sent.size(); ++i) {
    vt::shell::Invoke invoke{sent[i].first, sent[i].second, "main",
                             vt::shell::make_reply([&answered, i](bool, json) {
                               answered.push_back(std::to_string(i));
                             })};
    // The loop can finish only if dispatching does not wait for the command, since the gate stays
    // shut until all six are sent.
    ASSERT_TRUE(vt::app::dispatch_command(invoke, ops));
  }
  ASSERT_TRUE(pump_until([&] { return !answered.empty(); }));
  // Lets answers that were already posted arrive too, so the check below would notice a store
  // command that answered early.
  drain();
  // The first still waits, and every store command after it; the fingerprint has answered.
  EXPECT_EQ(answered, std::vector<std::string>{"4"});
  go.set_value();
  ASSERT_TRUE(pump_until([&] { return answered.size() == sent.size(); }));
  EXPECT_EQ(answered, (std::vector<std::string>{"4", "0", "1", "2", "3", "5"}));
  // Four entries for six calls: the mistyped one reached no operation and the fingerprint does not
  // log.
  EXPECT_EQ(calls.log, (std::vector<std::string>{"get slow", "save a=1", "save a=2", "get a"}));
  EXPECT_EQ(overlapped.load(), 0);
  // Store operations may block on files or locks, so none of them may have run on the main thread.
  EXPECT_FALSE(threads.count(std::this_thread::get_id()));
}

TEST(Dispatcher, SpawnedCommandsAnswerOnTheMainContextInCompletionOrder) {
  Calls calls;
  auto ops = fake_operations(calls);
  auto first = dispatch(ops, "http_request",
                        json{{"args", {{"url", "http://127.0.0.1/1"}, {"apiKey", "k"}}}});
  auto second = dispatch(ops, "http_request",
                         json{{"args", {{"url", "http://127.0.0.1/2"}, {"apiKey", "k"}}}});
  ASSERT_TRUE(first.handled && second.handled);
  // The operations are started in tasks, so having dispatched both calls does not mean that both
  // completions are parked yet. The lock is needed because those tasks fill the map.
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(calls.mutex);
    return calls.pending.size() == 2;
  }));
  // The proxy answers the second call first, from a thread of its own.
  std::map<std::string, vt::Completion> pending;
  {
    // Moves the completions out under the lock and calls them later without it, so no completion
    // runs while the mutex is held.
    std::lock_guard lock(calls.mutex);
    pending = calls.pending;
    calls.pending.clear();
  }
  // Joined at once, so all three completions have been called before the main thread goes on. The
  // answers still need the main context to be pumped.
  std::thread([&] {
    pending["http://127.0.0.1/2"](vt::Outcome::success(json("{\"status\":200}")));
    pending["http://127.0.0.1/1"](vt::Outcome::failure("请求失败: refused"));
    pending["http://127.0.0.1/1"](vt::Outcome::success(json("late")));  // ignored
  }).join();
  ASSERT_TRUE(pump_until([&] { return first.answer->count && second.answer->count; }));
  ASSERT_TRUE(barrier());  // any stray delivery, posted before the thread ended, has run
  // This json value is a string that holds the text, not a parsed object: the command passes the
  // text through as it came.
  EXPECT_EQ(second.answer->value, json("{\"status\":200}"));
  EXPECT_TRUE(second.answer->ok);
  EXPECT_FALSE(first.answer->ok);
  EXPECT_EQ(first.answer->value, json("请求失败: refused"));
  // The completion was called twice, first with the failure and then with "late". One reply
  // carrying the failure shows that the first call counts.
  EXPECT_EQ(first.answer->count, 1);
  EXPECT_EQ(first.answer->thread, std::this_thread::get_id());
  EXPECT_EQ(second.answer->thread, std::this_thread::get_id());
}

TEST(Dispatcher, SpawnedCommandsTakeTheirArgumentsInTheTask) {
  // The argument is named taskId, so task_id counts as missing. The task_id in the successful
  // answer is merely the fake's own output. Failing rows expect an empty log: the argument error
  // comes before the operation.
  std::vector<Case> cases = {
      {"http_request",
       json::object(),
       false,
       "invalid args `args` for command `http_request`: command http_request missing required key "
       "args",
       {}},
      {"task_get_detail",
       {{"taskId", 5}},
       false,
       "invalid args `taskId` for command `task_get_detail`: invalid type: integer `5`, expected a "
       "string",
       {}},
      {"task_get_detail",
       {{"task_id", "t"}},
       false,
       "invalid args `taskId` for command `task_get_detail`: command task_get_detail missing "
       "required key taskId",
       {}},
      {"task_get_detail", {{"taskId", "t1"}}, true, json{{"task_id", "t1"}}, {"detail t1"}},
  };
  expect_answers(cases);
}

// The creation tools' native entry points: argument errors first, else the fixed message; no
// operation runs.
TEST(Dispatcher, PlaceholderCommandsCheckTheirArgumentsThenFail) {
  // Wraps a detail in the prefix that argument errors of these commands share, so the rows below
  // show just the part that differs.
  const auto bad = [](const std::string& command, const std::string& detail) {
    return json("invalid args `args` for command `" + command + "`: " + detail);
  };
  const json tts = "语音合成功能开发中";
  const json voice = "声音克隆功能开发中";
  const json image = "形象克隆功能开发中";
  // Arrays that are too short name the struct and its size; arrays that are too long get a
  // different ending, so these texts serve the short ones alone.
  const std::string tts_length = "struct AiTtsArgs with 2 elements";
  const std::string voice_length = "struct AiCloneVoiceArgs with 2 elements";
  const std::string image_length = "struct AiCloneImageArgs with 2 elements";
  // Objects are read by name: unknown members are skipped, the first missing field is reported,
  // and a null counts as mistyped, not missing. Arrays are read by position: [5] reports the type
  // of its element before the short length is noticed, while ["u", "n", 5, {}] reports length 4,
  // because the surplus elements are counted and not checked for type. Empty strings pass, since
  // only the type matters.
  std::vector<Case> cases = {
      // object form
      {"ai_tts", {{"args", {{"text", "你好"}, {"voice_id", "yunxuan"}}}}, false, tts, {}},
      {"ai_tts", {{"args", {{"text", ""}, {"voice_id", ""}}}}, false, tts, {}},
      {"ai_tts",
       {{"args", {{"a", 1}, {"text", "t"}, {"voice_id", "v"}, {"zz", nullptr}}}, {"other", 5}},
       false,
       tts,
       {}},
      {"ai_tts",
       {{"args", {{"text", 5}, {"voice_id", "v"}}}},
       false,
       bad("ai_tts", "invalid type: integer `5`, expected a string"),
       {}},
      // the mistyped member is met during the visit, before the missing one is noticed
      {"ai_tts",
       {{"args", {{"voice_id", 5}}}},
       false,
       bad("ai_tts", "invalid type: integer `5`, expected a string"),
       {}},
      {"ai_tts", {{"args", {{"voice_id", "v"}}}}, false, bad("ai_tts", "missing field `text`"), {}},
      {"ai_clone_image",
       {{"args", json::object()}},
       false,
       bad("ai_clone_image", "missing field `image_url`"),
       {}},
      {"ai_clone_image",
       {{"args", {{"image_url", "u"}}}},
       false,
       bad("ai_clone_image", "missing field `task_name`"),
       {}},
      {"ai_clone_image",
       {{"args", {{"image_url", "u"}, {"task_name", nullptr}}}},
       false,
       bad("ai_clone_image", "invalid type: null, expected a string"),
       {}},
      {"ai_clone_image", {{"args", {{"image_url", "u"}, {"task_name", "t"}}}}, false, image, {}},
      {"ai_clone_voice", {{"args", {{"audio_url", "u"}, {"voice_name", "n"}}}}, false, voice, {}},
      // array form
      {"ai_clone_voice", {{"args", {"u", "n"}}}, false, voice, {}},
      {"ai_clone_voice",
       {{"args", json::array()}},
       false,
       bad("ai_clone_voice", "invalid length 0, expected " + voice_length),
       {}},
      {"ai_clone_voice",
       {{"args", json::array({5})}},
       false,
       bad("ai_clone_voice", "invalid type: integer `5`, expected a string"),
       {}},
      {"ai_clone_voice",
       {{"args", json::array({"u"})}},
       false,
       bad("ai_clone_voice", "invalid length 1, expected " + voice_length),
       {}},
      {"ai_clone_voice",
       {{"args", json::array({"u", true})}},
       false,
       bad("ai_clone_voice", "invalid type: boolean `true`, expected a string"),
       {}},
      {"ai_clone_voice",
       {{"args", json::array({"u", "n", "x"})}},
       false,
       bad("ai_clone_voice", "invalid length 3, expected fewer elements in array"),
       {}},
      {"ai_clone_voice",
       {{"args", json::array({"u", "n", 5, json::object()})}},
       false,
       bad("ai_clone_voice", "invalid length 4, expected fewer elements in array"),
       {}},
      {"ai_tts",
       {{"args", json::array({"t"})}},
       false,
       bad("ai_tts", "invalid length 1, expected " + tts_length),
       {}},
      {"ai_clone_image",
       {{"args", json::array()}},
       false,
       bad("ai_clone_image", "invalid length 0, expected " + image_length),
       {}},
      {"ai_clone_image", {{"args", json::array({"", ""})}}, false, image, {}},
      // other values
      {"ai_tts",
       {{"args", "text"}},
       false,
       bad("ai_tts", "invalid type: string \"text\", expected struct AiTtsArgs"),
       {}},
      {"ai_tts",
       {{"args", nullptr}},
       false,
       bad("ai_tts", "invalid type: null, expected struct AiTtsArgs"),
       {}},
      {"ai_clone_voice",
       {{"args", 1.5}},
       false,
       bad("ai_clone_voice",
           "invalid type: floating point `1.5`, expected struct AiCloneVoiceArgs"),
       {}},
      {"ai_clone_image",
       {{"args", false}},
       false,
       bad("ai_clone_image", "invalid type: boolean `false`, expected struct AiCloneImageArgs"),
       {}},
      // the argument object itself
      {"ai_tts",
       json::object(),
       false,
       bad("ai_tts", "command ai_tts missing required key args"),
       {}},
      {"ai_clone_voice",
       {{"arg", {"u", "n"}}},
       false,
       bad("ai_clone_voice", "command ai_clone_voice missing required key args"),
       {}},
  };
  expect_answers(cases);
}

TEST(Dispatcher, TheProgramsRequestsRunWithItsLimits) {
  // Built from empty settings, so the limits compared below are the ones that apply when nothing
  // is configured. Nothing is sent; the test only asks for the limits.
  const auto ops = vt::app::program_operations(
      std::make_shared<const vt::installation::Settings>(json::object()));
  const vt::net::ClientLimits limits = ops.request_limits();
  EXPECT_EQ(limits.request_time, std::chrono::seconds(30));
  EXPECT_EQ(limits.detail_time, std::chrono::seconds(10));
  EXPECT_EQ(limits.wire.slots, 64u);
  // One host may use 48 of the 64 slots, so a host at its share still leaves 16 for requests to
  // others.
  EXPECT_EQ(vt::net::host_share(limits.wire), 48u);
  EXPECT_EQ(limits.wire.queue_wait, std::chrono::seconds(120));
  // 64 shifted left by 20 is 67108864 bytes, or 64 MiB.
  EXPECT_EQ(limits.wire.answer_bytes, 64u << 20);
  // What a request that waited its longest is told.
  EXPECT_EQ(vt::net::wait_expired(limits.wire, true, "http://127.0.0.1:80"),
            "no connection became free within 120 s (all 64 in use); the request was not sent "
            "(queue timeout)");
  // The flag picks the limit that is blamed: true names all 64 slots, false names the 48 of the
  // given host. Both texts say that the request was not sent, so a caller can tell this from a
  // timeout after sending.
  EXPECT_EQ(vt::net::wait_expired(limits.wire, false, "http://127.0.0.1:80"),
            "no connection became free within 120 s (all 48 of http://127.0.0.1:80 in use); the "
            "request was not sent (queue timeout)");
}

TEST(Dispatcher, AnOperationThatThrowsInATaskRejectsTheCall) {
  Calls calls;
  auto ops = fake_operations(calls);
  // Throws without using its completion. The rejection must carry the exception's text and not the
  // general message that a dropped completion gets in the next test.
  ops.task_get_detail = [](std::string, vt::Completion) { throw std::logic_error("bad state"); };
  auto d = dispatch(ops, "task_get_detail", json{{"taskId", "x"}});
  ASSERT_TRUE(pump_until([&] { return d.answer->count > 0; }));
  EXPECT_FALSE(d.answer->ok);
  EXPECT_EQ(d.answer->value, json("bad state"));
}

TEST(Dispatcher, AnOperationThatNeverAnswersStillRejectsOnceItLetsGo) {
  Calls calls;
  auto ops = fake_operations(calls);
  // The parameter is destroyed when the call returns, and with it goes the last chance of an
  // answer. The command then has to reject by itself, or the caller would wait for ever.
  ops.task_get_detail = [](std::string, vt::Completion) {};  // drops its completion
  auto d = dispatch(ops, "task_get_detail", json{{"taskId", "x"}});
  ASSERT_TRUE(pump_until([&] { return d.answer->count > 0; }));
  EXPECT_FALSE(d.answer->ok);
  EXPECT_EQ(d.answer->value, json("command ended without an answer"));
}

// The program's own store commands on real files while another process holds the store.
class HeldStore : public ::testing::Test {
 protected:
  // The program's operations on this test's folder and machine, waiting `wait` for the store.
  Operations operations(std::chrono::milliseconds wait) {
    // The fixed probe stands in for the real machine's identity, so the fingerprint can be
    // compared with a known one. The wait is how long a store command may wait for the lock before
    // it fails.
    vt::secrets::StoreOptions options;
    options.probe = std::make_shared<vt::secrets::testing::FixedProbe>("machine-a");
    options.wait = wait;
    return vt::app::program_operations(env.settings(), std::move(options));
  }

  // The state of one batch: answers is indexed like sent, while order grows by one entry per
  // reply.
  struct Round {
    std::vector<std::shared_ptr<Answer>> answers;
    std::vector<std::size_t> order;  // the indexes of `sent`, as they answered
    bool answered(std::size_t i) const { return answers[i]->count > 0; }
    // True once there are as many replies as commands, given one reply per command.
    bool all_answered() const { return order.size() == answers.size(); }
  };

  // Dispatches every command at once, one after the other.
  static std::unique_ptr<Round> send(const Operations& ops,
                                     const std::vector<std::pair<std::string, json>>& sent) {
    // On the heap because the replies keep a raw pointer to it, which must stay valid when the
    // round is returned. The caller has to keep the round until every command has answered.
    auto round = std::make_unique<Round>();
    for (std::size_t i = 0; i < sent.size(); ++i) {
      auto answer = std::make_shared<Answer>();
      // Stored before the dispatch, so a reply finds its slot however early it comes.
      round->answers.push_back(answer);
      vt::shell::Invoke invoke{sent[i].first, sent[i].second, "main",
                               vt::shell::make_reply([answer, i, r = round.get()](bool ok, json v) {
                                 answer->count++;
                                 answer->ok = ok;
                                 answer->value = std::move(v);
                                 r->order.push_back(i);
                               })};
      EXPECT_TRUE(vt::app::dispatch_command(invoke, ops)) << sent[i].first;
    }
    return round;
  }

  // One command's answer, once it came.
  static std::pair<bool, json> answer(const Operations& ops, const std::string& name, json args) {
    // A batch of one, pumped to its end before returning, so a test can check the store step by
    // step. It waits out the lock if the store is held.
    auto round = send(ops, {{name, std::move(args)}});
    EXPECT_TRUE(pump_until([&] { return round->all_answered(); })) << name;
    return {round->answers[0]->ok, round->answers[0]->value};
  }

  // LockHolder takes this file to play the other process, so it has to be the very file the store
  // operations lock.
  std::filesystem::path lock() const { return env.dir() / "secrets.lock"; }

  // GoogleTest makes a new fixture object for each test, so each has a StoreEnv of its own.
  vt::secrets::testing::StoreEnv env;
};

using Pair = std::pair<bool, json>;

TEST_F(HeldStore, CommandsThatCameWhileAWaitRanFailWithItAndWaitNoMore) {
  // Short because the test sits through it in full. The same 2 s appears in the error text below.
  const auto ops = operations(std::chrono::seconds(2));
  // Done while the store is free: it shows that the operations work and leaves k = "v", so a later
  // change would be seen.
  ASSERT_EQ(answer(ops, "save_secret", {{"key", "k"}, {"value", "v"}}), Pair(true, nullptr));
  vt::testing::LockHolder holder(lock());
  auto round = send(ops, {{"get_secret", {{"key", "k"}}},
                          {"save_secret", {{"key", "k"}, {"value", "w"}}},
                          {"local_config_save", {{"key", "k2"}, {"value", "x"}}},
                          {"delete_secret", {{"key", "k"}}},
                          {"list_secret_keys", json::object()},
                          {"get_sign_key", json::object()},
                          {"local_config_load", {{"key", "k"}}}});
  // The first gives up after its wait. The store is free from then on, yet every command that
  // came while that wait ran has waited with it and fails with it, none waiting again.
  ASSERT_TRUE(pump_until([&] { return round->answered(0); }));
  // Released only after the first failure, so the six others meet a free store; were they to try
  // it afresh, they would succeed and the check below would fail.
  holder.release();
  ASSERT_TRUE(pump_until([&] { return round->all_answered(); }));
  const json busy =
      "锁定密钥文件失败: the store is held by another process and was not released within 2 s";
  // All seven commands carry the same text, including get_sign_key, which therefore reads the
  // store too.
  for (std::size_t i = 0; i < round->answers.size(); ++i) {
    EXPECT_FALSE(round->answers[i]->ok) << i;
    EXPECT_EQ(round->answers[i]->value, busy) << i;
  }
  EXPECT_EQ(round->order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
  // None of them changed the store, and a command after the failed wait waits afresh (for a
  // store that is free now).
  EXPECT_EQ(answer(ops, "get_secret", {{"key", "k"}}), Pair(true, "v"));
  // Only k is listed, so the failed save of k2 left nothing behind and the failed delete of k
  // removed nothing.
  EXPECT_EQ(answer(ops, "list_secret_keys", json::object()), Pair(true, json::array({"k"})));
}

TEST_F(HeldStore, CommandsWaitingGoOnInOrderOnceTheStoreIsFreeAndTheFingerprintNeverWaits) {
  // A wait far longer than the test: the release ends it.
  const auto ops = operations(std::chrono::seconds(60));
  // Saved before the lock is taken; the first queued read must return this value.
  ASSERT_EQ(answer(ops, "save_secret", {{"key", "k"}, {"value", "v"}}), Pair(true, nullptr));
  vt::testing::LockHolder holder(lock());
  // Reads and writes of k alternate, so the answers reveal the order in which the commands ran.
  // Index 5, sent last, is the fingerprint.
  auto round = send(ops, {{"get_secret", {{"key", "k"}}},
                          {"save_secret", {{"key", "k"}, {"value", "w"}}},
                          {"local_config_load", {{"key", "k"}}},
                          {"local_config_save", {{"key", "k2"}, {"value", "x"}}},
                          {"list_secret_keys", json::object()},
                          {"get_device_fingerprint", json::object()}});
  // The fingerprint answers while the store is held; no store command has (the barrier lets any
  // answer posted before it arrive).
  ASSERT_TRUE(pump_until([&] { return round->answered(5); }));
  ASSERT_TRUE(barrier());
  // A store command that failed early, or went ahead without the lock, would appear here beside
  // index 5.
  EXPECT_EQ(round->order, std::vector<std::size_t>{5});
  EXPECT_EQ(round->answers[5]->value, json(vt::secrets::testing::fingerprint_a()));

  holder.release();
  ASSERT_TRUE(pump_until([&] { return round->all_answered(); }));
  EXPECT_EQ(round->order, (std::vector<std::size_t>{5, 0, 1, 2, 3, 4}));
  // Each answer depends on the commands before it: the first read still sees "v", the load after
  // the save sees "w", and the list holds k2 because its save came earlier.
  const std::vector<Pair> expected = {
      {true, "v"}, {true, nullptr}, {true, "w"}, {true, nullptr}, {true, json::array({"k", "k2"})}};
  // Covers the five store commands; the fingerprint's answer at index 5 was compared before the
  // release.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(Pair(round->answers[i]->ok, round->answers[i]->value), expected[i]) << i;
  }
}

}  // namespace
