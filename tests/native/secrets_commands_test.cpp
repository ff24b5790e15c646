// The secret-store commands: their results, debug-log lines, errors and the lock around each
// load-modify-save cycle, on real files in a temporary folder.
#include <gtest/gtest.h>

#include <thread>

#include "app/command.hpp"
#include "secrets/crypto.hpp"
#include "secrets/secret_store.hpp"
#include "secrets/secrets_file.hpp"
#include "secrets_crash/store_env.hpp"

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
  StoreEnv env;
};

TEST_F(SecretCommands, SaveGetListDeleteWithTheirLogLines) {
  LogWatch log;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(get_secret("platform_api_key"), "");
  save_secret("platform_api_key", "value-never-logged-4711");
  save_secret("nickname", "中文");
  save_secret("empty", "");
  EXPECT_EQ(get_secret("platform_api_key"), "value-never-logged-4711");
  EXPECT_EQ(get_secret("empty"), "");
  EXPECT_EQ(list_secret_keys(),
            (std::vector<std::string>{"empty", "nickname", "platform_api_key"}));
  delete_secret("platform_api_key");
  EXPECT_EQ(get_secret("platform_api_key"), "");
  const std::string out = ::testing::internal::GetCapturedStdout();

  const std::string lines = log.appended();
  for (const char* expected :
       {"] LOAD key=platform_api_key found=false\n", "] SAVE key=platform_api_key len=23\n",
        "] SAVE key=nickname len=6\n", "] SAVE key=empty len=0\n",
        "] LOAD key=platform_api_key found=true\n", "] LOAD key=empty found=false\n"})
    EXPECT_NE(lines.find(expected), std::string::npos) << expected << " in\n" << lines;
  EXPECT_EQ(lines.find("value-never-logged"), std::string::npos);
  EXPECT_EQ(out.find("value-never-logged"), std::string::npos);
  EXPECT_NE(out.find("[Secrets] ✅ 已加密保存 3 个密钥\n"), std::string::npos) << out;
}

TEST_F(SecretCommands, EmptyStoreListsNothing) {
  EXPECT_TRUE(list_secret_keys().empty());
  EXPECT_FALSE(std::filesystem::exists(env.file()));
}

TEST_F(SecretCommands, DeleteOfAnAbsentKeyStillRewritesTheFile) {
  save_secret("k", "v");
  const std::string before = read_file(env.file());
  delete_secret("absent");
  const std::string after = read_file(env.file());
  EXPECT_NE(after, before);  // new nonce
  EXPECT_EQ(get_secret("k"), "v");
}

TEST_F(SecretCommands, SignKeyAndSessionTokenAbsentOrEmpty) {
  EXPECT_EQ(error_of([] { get_sign_key(); }), "签名密钥未设置，请先登录");
  EXPECT_EQ(error_of([] { load_session_token(); }), "未登录，请先登录抖音账号");
  save_secret("sign_key", "");
  save_secret("session_token", "tok");
  EXPECT_EQ(get_sign_key(), "");
  EXPECT_EQ(load_session_token(), "tok");
}

TEST_F(SecretCommands, NoFingerprintNoStoreButTheSaveLineIsWritten) {
  save_secret("k", "v");
  const std::string before = read_file(env.file());
  env.set_machine(std::nullopt);
  LogWatch log;
  const std::string failure = "failed to collect device fingerprint";
  EXPECT_EQ(error_of([] { save_secret("k2", "secret-value"); }), failure);
  EXPECT_NE(log.appended().find("] SAVE key=k2 len=12\n"), std::string::npos);
  EXPECT_EQ(error_of([] { get_secret("k"); }), failure);
  EXPECT_EQ(log.appended().find("LOAD"), std::string::npos);
  EXPECT_EQ(error_of([] { get_device_fingerprint(); }), failure);
  EXPECT_EQ(error_of([] { get_sign_key(); }), failure);
  EXPECT_EQ(read_file(env.file()), before);
}

TEST_F(SecretCommands, DamagedFileFailsEveryStoreCommandAndStaysByteIdentical) {
  save_secret("k", "v");
  std::string damaged = read_file(env.file());
  damaged[damaged.size() - 10] = damaged[damaged.size() - 10] == 'A' ? 'B' : 'A';
  write_file(env.file(), damaged);
  const std::string error = "解密失败：密钥不匹配或数据已损坏";
  EXPECT_EQ(error_of([] { get_secret("k"); }), error);
  EXPECT_EQ(error_of([] { save_secret("k", "new"); }), error);
  EXPECT_EQ(error_of([] { delete_secret("k"); }), error);
  EXPECT_EQ(error_of([] { list_secret_keys(); }), error);
  EXPECT_EQ(error_of([] { get_sign_key(); }), error);
  EXPECT_EQ(error_of([] { load_session_token(); }), error);
  EXPECT_EQ(read_file(env.file()), damaged);
  EXPECT_EQ(get_device_fingerprint(), fingerprint_a());  // does not touch the store
}

TEST_F(SecretCommands, FileFromAnotherMachineIsDroppedOnFirstRead) {
  save_secret("k", "v");
  env.set_machine("machine-b");
  EXPECT_EQ(get_secret("k"), "");
  EXPECT_FALSE(std::filesystem::exists(env.file()));
  save_secret("k2", "v2");
  EXPECT_EQ(list_secret_keys(), std::vector<std::string>{"k2"});
}

TEST_F(SecretCommands, StoreIsBoundToTheReportedFingerprint) {
  save_secret("k", "v");
  const auto fields = read_secrets_file(read_file(env.file()));
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->fingerprint_hash, crypto::sha256_hex(get_device_fingerprint()));
}

TEST_F(SecretCommands, ConcurrentCyclesLoseNoUpdate) {
  // Saves from several threads, with readers of the sign key alongside (as the signed request
  // does from its worker threads): every save must survive.
  save_secret("sign_key", "s");
  constexpr int kThreads = 6, kSaves = 15;
  std::vector<std::thread> threads;
  std::atomic<int> read_failures{0};
  ::testing::internal::CaptureStdout();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kSaves; ++i)
        save_secret("t" + std::to_string(t) + "-" + std::to_string(i), "v");
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kSaves * 2; ++i) {
      try {
        if (get_sign_key() != "s") ++read_failures;
      } catch (const CommandError&) {
        ++read_failures;
      }
    }
  });
  for (auto& th : threads) th.join();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_failures.load(), 0);
  EXPECT_EQ(list_secret_keys().size(), std::size_t(kThreads * kSaves + 1));
}

}  // namespace
}  // namespace vt::secrets
