// Reliability of secrets.enc: a process saving in a loop is killed at arbitrary moments, many
// times over; after every kill the file must load, holding either the map of the last save
// that completed or the one that was being written, never neither.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "base/command.hpp"
#include "secrets/secret_store.hpp"
#include "secrets/secrets_file.hpp"
#include "support/store_env.hpp"

namespace vt::secrets {
namespace {

using testing::fingerprint_a;
using testing::StoreEnv;

// A map whose two entries can be checked against each other. Small, so that writing and
// flushing the file is most of a save and most kills land in the middle of one.
SecretsMap generation(int gen) {
  return {{"gen", std::to_string(gen)},
          {"pad", std::string(16 * 1024, static_cast<char>('a' + gen % 26))}};
}

// Saves generation after generation, reporting each completed one on `report`; never returns.
[[noreturn]] void save_forever(int first, int report) {
  const int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, STDOUT_FILENO);
  for (int gen = first;; ++gen) {
    try {
      save_secrets(generation(gen), fingerprint_a());
    } catch (...) {
      ::_exit(3);
    }
    if (::write(report, &gen, sizeof gen) != sizeof gen) ::_exit(4);
  }
}

TEST(SecretsCrash, KilledWhileSavingLeavesAReadableFile) {
  StoreEnv env;
  save_secrets(generation(0), fingerprint_a());
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  int last_done = 0;
  int torn_moments = 0;  // kills that left the temporary file behind (a save was cut short)

  constexpr int kRounds = 150;
  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      save_forever(last_done + 1, fds[1]);
    }
    ::close(fds[1]);
    // Let at least one save complete, then kill at a random moment of a later one.
    int gen = 0;
    ASSERT_EQ(::read(fds[0], &gen, sizeof gen), ssize_t(sizeof gen)) << "round " << round;
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process failed on its own, status " << status;
    for (int more; ::read(fds[0], &more, sizeof more) == ssize_t(sizeof more);) gen = more;
    ::close(fds[0]);

    for (const auto& entry : std::filesystem::directory_iterator(env.dir())) {
      if (entry.path().filename().string().starts_with("secrets.enc.tmp-")) {
        ++torn_moments;
        break;
      }
    }
    SecretsMap loaded;
    ASSERT_NO_THROW(loaded = load_secrets(fingerprint_a())) << "round " << round;
    const int found = std::stoi(loaded.at("gen"));
    EXPECT_TRUE(found == gen || found == gen + 1)
        << "round " << round << ": last completed " << gen << ", file holds " << found;
    EXPECT_EQ(loaded, generation(found)) << "round " << round;
    last_done = found;
  }
  std::cout << "kills during a save: " << torn_moments << " of " << kRounds << "\n";
}

// Two processes sharing the configuration folder (two logins of one user) save at the same time,
// while a third reads: every save reported as done is in the file, no save reported as failed
// is, and every read succeeds.
TEST(SecretsAcrossProcesses, TwoProcessesSavingAtOnceLoseNothing) {
  StoreEnv env;
  constexpr int kSaves = 300;
  struct Report {
    int index;
    int ok;
  };
  pid_t children[2];
  int pipes[2];
  for (int p = 0; p < 2; ++p) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    children[p] = ::fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      ::close(fds[0]);
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, STDOUT_FILENO);
      for (int i = 0; i < kSaves; ++i) {
        Report r{i, 1};
        try {
          save_secret("p" + std::to_string(p) + "-" + std::to_string(i), "v" + std::to_string(i));
        } catch (...) {
          r.ok = 0;
        }
        if (::write(fds[1], &r, sizeof r) != sizeof r) ::_exit(4);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    pipes[p] = fds[0];
  }

  int reads = 0, read_failures = 0, running = 2;
  while (running > 0) {
    try {
      get_secret("p0-0");
    } catch (const CommandError& e) {
      ++read_failures;
      ADD_FAILURE() << "read while saving: " << e.what();
    }
    ++reads;
    running = 0;
    for (pid_t child : children) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == 0) ++running;
    }
  }
  EXPECT_EQ(read_failures, 0) << "of " << reads << " reads";

  const SecretsMap stored = load_secrets(fingerprint_a());
  int done = 0;
  for (int p = 0; p < 2; ++p) {
    int reports = 0;
    for (Report r; ::read(pipes[p], &r, sizeof r) == ssize_t(sizeof r); ++reports) {
      const std::string key = "p" + std::to_string(p) + "-" + std::to_string(r.index);
      const auto it = stored.find(key);
      if (r.ok) {
        ++done;
        EXPECT_TRUE(it != stored.end() && it->second == "v" + std::to_string(r.index))
            << key << " was reported saved but is not in the file";
      } else {
        EXPECT_TRUE(it == stored.end()) << key << " was reported failed but is in the file";
      }
    }
    ::close(pipes[p]);
    EXPECT_EQ(reports, kSaves);
  }
  EXPECT_EQ(done, 2 * kSaves);
}

}  // namespace
}  // namespace vt::secrets
