// The secret-store commands: their results, debug-log lines, errors and the lock around each
// load-modify-save cycle, on real files in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <future>
#include <thread>

#include "base/command.hpp"
#include "secrets/crypto.hpp"
#include "secrets/secret_store.hpp"
#include "secrets/secrets_file.hpp"
#include "support/lock_holder.hpp"
#include "support/store_env.hpp"

namespace vt::secrets {
namespace {

using testing::error_of;
using testing::fingerprint_a;
using testing::LogWatch;
using testing::read_file;
using testing::StoreEnv;
using testing::write_file;

class SecretCommands : public ::testing::Test {
 protected:
  Store& store() { return env.store(); }
  // The framework builds a new fixture for each test, so no test sees secrets saved by another.
  StoreEnv env;
};

TEST_F(SecretCommands, SaveGetListDeleteWithTheirLogLines) {
  // Created before the first command so that the LOAD line of the absent key falls within what it
  // reports.
  LogWatch log;
  ::testing::internal::CaptureStdout();
  // An absent key is not an error here: get_secret answers with an empty string.
  EXPECT_EQ(store().get_secret("platform_api_key"), "");
  store().save_secret("platform_api_key", "value-never-logged-4711");
  store().save_secret("nickname", "中文");
  // An empty value is really stored, as the key list below shows, although get_secret gives the
  // same answer for it as for an absent key.
  store().save_secret("empty", "");
  EXPECT_EQ(store().get_secret("platform_api_key"), "value-never-logged-4711");
  EXPECT_EQ(store().get_secret("empty"), "");
  EXPECT_EQ(store().list_secret_keys(),
            (std::vector<std::string>{"empty", "nickname", "platform_api_key"}));
  store().delete_secret("platform_api_key");
  EXPECT_EQ(store().get_secret("platform_api_key"), "");
  const std::string out = ::testing::internal::GetCapturedStdout();

  const std::string lines = log.appended();
  // Lengths count bytes, so the two characters of nickname give len=6 in UTF-8. The stored but
  // empty key logs found=false, so found tells whether the value is non-empty, not whether the key
  // exists.
  for (const char* expected :
       {"] LOAD key=platform_api_key found=false\n", "] SAVE key=platform_api_key len=23\n",
        "] SAVE key=nickname len=6\n", "] SAVE key=empty len=0\n",
        "] LOAD key=platform_api_key found=true\n", "] LOAD key=empty found=false\n"})
    EXPECT_NE(lines.find(expected), std::string::npos) << expected << " in\n" << lines;
  // Both outputs are searched, the log file and standard output, since save_secret writes to each.
  EXPECT_EQ(lines.find("value-never-logged"), std::string::npos);
  EXPECT_EQ(out.find("value-never-logged"), std::string::npos);
  // The number is the total in the store after a save, not the number saved by that call: the
  // third save leaves three keys.
  EXPECT_NE(out.find("[Secrets] ✅ 已加密保存 3 个密钥\n"), std::string::npos) << out;
}

TEST_F(SecretCommands, KeysAreLoggedOnOneLineAndBounded) {
  // The key comes from the page; whatever it holds, each command writes one line of bounded
  // length, and the key itself is stored unchanged.
  // A key too long to be stored is still logged (refused) within the bound.
  const std::string huge(10 * 1024 * 1024, 'k');
  // In the last case a cut at 256 bytes would fall after the first byte of a three-byte character,
  // so the key is cut back to 255. The size reported is that of the whole key: 255 + 6 = 261
  // bytes.
  struct Case {
    const char* what;
    std::string key;
    std::string logged;
    bool stored = true;
  } cases[] = {
      {"line feed", "a\n[00:00:00.000] SAVE key=forged len=1",
       "a\\n[00:00:00.000] SAVE key=forged len=1"},
      {"carriage return", "a\rb", "a\\rb"},
      {"NUL", std::string("a\0b", 3), "a\\0b"},
      {"escape and tab", "a\x1b[2J\tb", "a\\x1b[2J\\tb"},
      {"10 MB", huge, std::string(256, 'k') + "…[cut, 10485760 bytes]", false},
      {"cut on a character boundary", std::string(255, 'k') + "中文",
       std::string(255, 'k') + "…[cut, 261 bytes]"},
  };
  ::testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new watch for each case keeps the line count below to this case's commands.
    LogWatch log;
    // True when the save gave no error, which has to agree with the case's stored flag.
    EXPECT_EQ(error_of([&] { store().save_secret(c.key, "v"); }).empty(), c.stored);
    EXPECT_EQ(store().get_secret(c.key), c.stored ? "v" : "");
    const std::string lines = log.appended();
    // One SAVE line and one LOAD line. The log is read before delete_secret runs, so nothing that
    // call may write is counted.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines.substr(0, 400);
    EXPECT_NE(lines.find("] SAVE key=" + c.logged + " len=1\n"), std::string::npos)
        << lines.substr(0, 400);
    EXPECT_NE(
        lines.find("] LOAD key=" + c.logged + " found=" + (c.stored ? "true" : "false") + "\n"),
        std::string::npos)
        << lines.substr(0, 400);
    EXPECT_LT(lines.size(), 1000u);
    // Also runs for the key that was never stored, since deleting an absent key is no error.
    store().delete_secret(c.key);
  }
  ::testing::internal::GetCapturedStdout();
}

TEST_F(SecretCommands, AFolderOfAnotherUserIsRefused) {
  // Changing a folder's owner needs root, so other users skip the test instead of failing it.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  std::filesystem::create_directories(env.dir());
  ::chmod(env.dir().c_str(), 0777);
  // The folder was opened to everybody just before, so the refusal can only come from its owner
  // and not from missing access rights.
  ASSERT_EQ(::chown(env.dir().c_str(), 65534, 65534), 0);
  const std::string expected =
      "配置目录不可用: " + env.dir().string() + " 属于另一个用户 (uid 65534)";
  EXPECT_EQ(error_of([&] { store().save_secret("k", "v"); }), expected);
  EXPECT_EQ(error_of([&] { store().get_secret("k"); }), expected);
  EXPECT_EQ(error_of([&] { store().list_secret_keys(); }), expected);
  // The refusal has to come before any file is created, a lock file included.
  EXPECT_TRUE(std::filesystem::is_empty(env.dir()));
  struct stat st {};
  ASSERT_EQ(::stat(env.dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);  // left as it is
}

// Listing must not create the secrets file as a side effect.
TEST_F(SecretCommands, EmptyStoreListsNothing) {
  EXPECT_TRUE(store().list_secret_keys().empty());
  EXPECT_FALSE(std::filesystem::exists(env.file()));
}

TEST_F(SecretCommands, DeleteOfAnAbsentKeyStillRewritesTheFile) {
  store().save_secret("k", "v");
  const std::string before = read_file(env.file());
  store().delete_secret("absent");
  const std::string after = read_file(env.file());
  // The secrets are the same before and after, so the bytes differ only because the content was
  // encrypted again.
  EXPECT_NE(after, before);  // new nonce
  EXPECT_EQ(store().get_secret("k"), "v");
}

// Unlike get_secret, these two getters treat an absent key as an error with a message of its own.
// A sign key stored as an empty string counts as present and is returned as it is.
TEST_F(SecretCommands, SignKeyAndSessionTokenAbsentOrEmpty) {
  EXPECT_EQ(error_of([&] { store().get_sign_key(); }), "签名密钥未设置，请先登录");
  EXPECT_EQ(error_of([&] { store().load_session_token(); }), "未登录，请先登录抖音账号");
  store().save_secret("sign_key", "");
  store().save_secret("session_token", "tok");
  EXPECT_EQ(store().get_sign_key(), "");
  EXPECT_EQ(store().load_session_token(), "tok");
}

// Saving logs its line before it needs the fingerprint, while loading logs only after the store
// was read. A SAVE line therefore shows that a save was asked for, not that it succeeded.
TEST_F(SecretCommands, NoFingerprintNoStoreButTheSaveLineIsWritten) {
  store().save_secret("k", "v");
  const std::string before = read_file(env.file());
  // From here on the environment reports no machine identity, so no fingerprint can be formed.
  env.set_machine(std::nullopt);
  LogWatch log;
  const std::string failure = "failed to collect device fingerprint";
  EXPECT_EQ(error_of([&] { store().save_secret("k2", "secret-value"); }), failure);
  EXPECT_NE(log.appended().find("] SAVE key=k2 len=12\n"), std::string::npos);
  EXPECT_EQ(error_of([&] { store().get_secret("k"); }), failure);
  EXPECT_EQ(log.appended().find("LOAD"), std::string::npos);
  EXPECT_EQ(error_of([&] { store().get_device_fingerprint(); }), failure);
  EXPECT_EQ(error_of([&] { store().get_sign_key(); }), failure);
  // The failed save must not have touched the file written while the fingerprint was available.
  EXPECT_EQ(read_file(env.file()), before);
}

TEST_F(SecretCommands, DamagedFileFailsEveryStoreCommandAndStaysByteIdentical) {
  store().save_secret("k", "v");
  std::string damaged = read_file(env.file());
  // Picking B when the character is already A, and A otherwise, makes sure that the byte really
  // changes.
  damaged[damaged.size() - 10] = damaged[damaged.size() - 10] == 'A' ? 'B' : 'A';
  write_file(env.file(), damaged);
  const std::string error = "解密失败：密钥不匹配或数据已损坏";
  EXPECT_EQ(error_of([&] { store().get_secret("k"); }), error);
  // Saving and deleting load the existing store first, so they fail here before they write.
  // Starting afresh instead would destroy data that might still be recovered.
  EXPECT_EQ(error_of([&] { store().save_secret("k", "new"); }), error);
  EXPECT_EQ(error_of([&] { store().delete_secret("k"); }), error);
  EXPECT_EQ(error_of([&] { store().list_secret_keys(); }), error);
  EXPECT_EQ(error_of([&] { store().get_sign_key(); }), error);
  EXPECT_EQ(error_of([&] { store().load_session_token(); }), error);
  EXPECT_EQ(read_file(env.file()), damaged);
  EXPECT_EQ(store().get_device_fingerprint(), fingerprint_a());  // does not touch the store
}

// A store made under another fingerprint is treated differently from a damaged one: reading it
// gives no error, removes the file and answers as if the store were empty.
TEST_F(SecretCommands, FileFromAnotherMachineIsDroppedOnFirstRead) {
  store().save_secret("k", "v");
  env.set_machine("machine-b");
  EXPECT_EQ(store().get_secret("k"), "");
  EXPECT_FALSE(std::filesystem::exists(env.file()));
  store().save_secret("k2", "v2");
  // Only the new key is listed, so nothing of the old machine's store was carried over.
  EXPECT_EQ(store().list_secret_keys(), std::vector<std::string>{"k2"});
}

TEST_F(SecretCommands, StoreIsBoundToTheReportedFingerprint) {
  store().save_secret("k", "v");
  const auto fields = read_secrets_file(read_file(env.file()));
  ASSERT_TRUE(fields);
  // The file holds the SHA-256 of the fingerprint in hex. Comparing it with the public getter's
  // answer proves that both use the same value.
  EXPECT_EQ(fields->fingerprint_hash, crypto::sha256_hex(store().get_device_fingerprint()));
}

TEST_F(SecretCommands, KeysAndValuesBeyondTheirLimitsAreRefused) {
  store().save_secret("kept", "v");
  const std::string before = read_file(env.file());
  // Both limits are inclusive and count bytes: 1024 for a key and 1048576 for a value. The cases
  // try each limit exactly and then one byte more.
  const std::string key_limit(1024, 'k'), value_limit(1024 * 1024, 'v');
  struct Case {
    const char* what;
    std::string key, value;
    std::string error;  // "" when saved
  } cases[] = {
      {"key at the limit", key_limit, "v", ""},
      {"key one byte over", key_limit + "k", "v", "密钥名过长: 1025 字节，上限 1024 字节，未保存"},
      {"value at the limit", "big", value_limit, ""},
      {"value one byte over", "big", value_limit + "v",
       "密钥值过长: 1048577 字节，上限 1048576 字节，未保存"},
      {"value of 10 MB", "big", std::string(10 * 1000 * 1000, 'v'),
       "密钥值过长: 10000000 字节，上限 1048576 字节，未保存"},
  };
  ::testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogWatch log;
    // Puts back the store that holds only "kept", so a large value saved by an earlier case cannot
    // affect this one. It also gives the refused cases a known content to compare with.
    write_file(env.file(), before);
    EXPECT_EQ(error_of([&] { store().save_secret(c.key, c.value); }), c.error);
    // The line comes first, whatever follows.
    EXPECT_NE(log.appended().find("] SAVE key="), std::string::npos);
    if (c.error.empty()) {
      EXPECT_EQ(store().get_secret(c.key), c.value);
    } else {
      EXPECT_EQ(read_file(env.file()), before);  // nothing was loaded or written
    }
  }
  ::testing::internal::GetCapturedStdout();
  // The last case was refused, so the file is still the restored one.
  EXPECT_EQ(store().get_secret("kept"), "v");
}

// The first save also creates secrets.lock, which the open below needs because it does not pass
// O_CREAT.
TEST_F(SecretCommands, AStoreHeldByAnotherProcessFailsAfterTheWait) {
  store().save_secret("k", "v");
  const std::string before = read_file(env.file());
  // Another holder of secrets.lock: a descriptor of its own conflicts like another process.
  const int holder = ::open((env.dir() / "secrets.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // flock belongs to the open file description, so this lock blocks the store even though both are
  // in one process.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  // Keeps the five failing commands quick. The same number appears in the expected message.
  env.set_wait(std::chrono::milliseconds(50));
  const std::string busy =
      "锁定密钥文件失败: the store is held by another process and was not released within 50 ms";
  // Reads are refused as well as writes, so each command here has to obtain the lock before it
  // uses the file.
  EXPECT_EQ(error_of([&] { store().get_secret("k"); }), busy);
  EXPECT_EQ(error_of([&] { store().save_secret("k", "w"); }), busy);
  EXPECT_EQ(error_of([&] { store().delete_secret("k"); }), busy);
  EXPECT_EQ(error_of([&] { store().list_secret_keys(); }), busy);
  EXPECT_EQ(error_of([&] { store().get_sign_key(); }), busy);
  EXPECT_EQ(read_file(env.file()), before);

  // Released within the wait: the command goes ahead.
  env.set_wait(std::chrono::seconds(20));
  // The descriptor is closed right after this launch. Whether the save reaches the lock before or
  // after that, it must succeed, because the wait is far longer than the hold.
  auto saving = std::async(std::launch::async, [&] { store().save_secret("k", "w"); });
  ::close(holder);
  // get() rethrows whatever the save threw, so a failure in the other thread fails the test.
  saving.get();
  EXPECT_EQ(store().get_secret("k"), "w");
}

// The program's own wait for a store that another process holds (the test sets none): a hold of
// a few seconds is waited out, and one longer than ten seconds is not.
struct Hold {
  // Also becomes part of the test's name, so it may hold only letters and digits and must differ
  // between cases.
  const char* name;
  std::chrono::milliseconds held;  // from the start of the save until the holder lets go
  std::string error;               // of the save; "" for none
};

// Found by the framework through its name and argument types, and used to print the parameter in
// place of its raw bytes.
void PrintTo(const Hold& hold, std::ostream* out) { *out << hold.name; }

// Joins the store fixture with a Hold parameter, so the same test body runs once for each hold.
class ProgramWait : public SecretCommands, public ::testing::WithParamInterface<Hold> {};

TEST_P(ProgramWait, ASaveWaitsOutAShortHoldAndGivesUpOnALongOne) {
  store().save_secret("k", "v");
  // Taken after the first save, which needs the lock itself.
  vt::testing::LockHolder holder(env.dir() / "secrets.lock");
  // Carries the moment at which the save's thread really started, so a slow thread start does not
  // shorten the hold.
  std::promise<std::chrono::steady_clock::time_point> began;
  auto saving = std::async(std::launch::async, [&] {
    began.set_value(std::chrono::steady_clock::now());
    return error_of([&] { store().save_secret("k", "w"); });
  });
  // The holder lets go `held` after the save began, or once the save has given up.
  saving.wait_until(began.get_future().get() + GetParam().held);
  // With the 2.5 s hold, this runs when the time is up and the save is still waiting. With the 12
  // s hold, the save gives up after 10 s, which ends the wait early. Releasing before get()
  // matters in the short case, where the save can succeed only once the lock is free.
  holder.release();
  const std::string error = saving.get();
  EXPECT_EQ(error, GetParam().error);
  // The lock is free by now, so this read does not wait. The old value must remain if the save
  // gave up.
  EXPECT_EQ(store().get_secret("k"), error.empty() ? "w" : "v");
}

INSTANTIATE_TEST_SUITE_P(
    HeldByAnotherProcess, ProgramWait,
    ::testing::Values(Hold{"ForTwoAndAHalfSeconds", std::chrono::milliseconds(2500), ""},
                      Hold{"ForTwelveSeconds", std::chrono::seconds(12),
                           "锁定密钥文件失败: the store is held by another process and was not "
                           "released within 10 s"}),
    [](const ::testing::TestParamInfo<Hold>& info) { return std::string(info.param.name); });

// A save loads the whole store, changes one key and writes everything back. Without the lock, two
// threads could load the same state, and the later write would drop the other's key.
TEST_F(SecretCommands, ConcurrentCyclesLoseNoUpdate) {
  // Saves from several threads, with readers of the sign key alongside (as the signed request
  // does from its worker threads): every save must survive.
  store().save_secret("sign_key", "s");
  constexpr int kThreads = 6, kSaves = 15;
  std::vector<std::thread> threads;
  // Failures are counted and checked after the join, because an exception that leaves a thread's
  // function ends the whole program.
  std::atomic<int> read_failures{0};
  ::testing::internal::CaptureStdout();
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop changes it while the threads run. It makes the keys
    // distinct, from t0-0 to t5-14, so no save overwrites another.
    threads.emplace_back([this, t] {
      for (int i = 0; i < kSaves; ++i)
        store().save_secret("t" + std::to_string(t) + "-" + std::to_string(i), "v");
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kSaves * 2; ++i) {
      try {
        // The sign key is never changed during the run, so any other answer means that a reader
        // saw an incomplete store.
        if (store().get_sign_key() != "s") ++read_failures;
      } catch (const CommandError&) {
        ++read_failures;
      }
    }
  });
  for (auto& th : threads) th.join();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_failures.load(), 0);
  // 6 threads with 15 saves each give 90 keys, and the sign key makes 91.
  EXPECT_EQ(store().list_secret_keys().size(), std::size_t(kThreads * kSaves + 1));
}

}  // namespace
}  // namespace vt::secrets
