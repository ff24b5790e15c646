// Single instance: the first claim listens, a later one hands over its arguments and working
// directory, and the first instance's callback runs on its main context.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "shell/internal.hpp"
#include "support/temp_dir.hpp"

namespace {

using vt::shell::detail::claim_single_instance;
using vt::shell::detail::ShellApp;

// Tests `done` before each turn, so a condition that already holds returns true without running
// the context. Iterations do not block, and the thread sleeps 1 ms only when nothing was
// dispatched, so a queue of ready sources drains at full speed. The time limit is checked between
// turns only.
template <typename Done>
bool pump_until(Done done, int seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Plain fields are enough while the callback runs on the thread that pumps and later reads them;
// `thread` records where it really ran.
struct Handover {
  int calls = 0;
  std::vector<std::string> args;
  std::string cwd;
  std::thread::id thread;
};

TEST(SingleInstance, ASecondClaimHandsOverAndTheFirstGetsTheCallbackOnItsMainContext) {
  vt::testing::TempDir tmp("si");
  ShellApp first;
  first.dirs.runtime = (tmp / "com.velmora.app").string();
  Handover seen;
  ASSERT_TRUE(claim_single_instance(
      first, [&](vt::shell::AppHandle& app, std::vector<std::string> args, std::string cwd) {
        EXPECT_EQ(&app, &first);
        seen.calls++;
        seen.args = std::move(args);
        seen.cwd = std::move(cwd);
        seen.thread = std::this_thread::get_id();
      }));
  // Nothing has created the folder before the claim, so this checks the mode the claim itself
  // gives it.
  struct stat st {};
  ASSERT_EQ(::stat(first.dirs.runtime.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ShellApp second;
  second.dirs = first.dirs;
  // The second claim runs on a thread of its own because this one has to keep pumping the main
  // context, where the first instance's callback runs.
  auto claimed =
      std::async(std::launch::async, [&] { return claim_single_instance(second, nullptr); });
  // A wait of zero only polls the future, so the pumping never blocks on it.
  ASSERT_TRUE(pump_until(
      [&] { return claimed.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
  EXPECT_FALSE(claimed.get());  // handed over
  // Nothing is pumped after the claim is seen to be ready, so the callback must have run by then.
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
  ASSERT_FALSE(seen.args.empty());
  // the second instance's own command line: this test program
  EXPECT_NE(seen.args[0].find(std::filesystem::read_symlink("/proc/self/exe").filename().string()),
            std::string::npos);
  char* cwd = g_get_current_dir();
  EXPECT_EQ(seen.cwd, cwd);
  g_free(cwd);
}

TEST(SingleInstance, AFolderOpenToOthersIsMadePrivateFirst) {
  vt::testing::TempDir tmp("si");
  ShellApp app;
  app.dirs.runtime = (tmp / "com.velmora.app").string();
  // mkdir's mode is cut by the umask (0777 under 022 gives 0755), so chmod sets the open mode
  // explicitly.
  ASSERT_EQ(::mkdir(app.dirs.runtime.c_str(), 0777), 0);
  ::chmod(app.dirs.runtime.c_str(), 0777);
  ASSERT_TRUE(claim_single_instance(app, nullptr));
  struct stat st {};
  ASSERT_EQ(::stat(app.dirs.runtime.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SingleInstance, AnOversizedOrBrokenMessageIsDroppedWithoutACallback) {
  vt::testing::TempDir tmp("si");
  ShellApp app;
  app.dirs.runtime = (tmp / "com.velmora.app").string();
  int calls = 0;
  ASSERT_TRUE(claim_single_instance(
      app, [&](vt::shell::AppHandle&, std::vector<std::string>, std::string) { calls++; }));
  std::string socket_path = app.dirs.runtime + "/instance.sock";
  for (const std::string& payload :
       {std::string(70 * 1024, 'x'), std::string("not json\n"), std::string("[1,2]\n")}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // send and recv can block, so they run beside the pumping. MSG_NOSIGNAL turns a write to a
    // closed peer into an error instead of a SIGPIPE that would end the test process.
    auto sent = std::async(std::launch::async, [&] {
      ::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL);
      char buf[16];
      return ::recv(fd, buf, sizeof buf, 0);  // the instance closes without answering
    });
    ASSERT_TRUE(pump_until(
        [&] { return sent.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    // 0 is an orderly close and -1 an error such as a reset; a positive count would be an answer.
    EXPECT_LE(sent.get(), 0);
    ::close(fd);
  }
  // Pumps for 200 ms more so that a late callback would still be counted.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  pump_until([&] { return std::chrono::steady_clock::now() > end; });
  EXPECT_EQ(calls, 0);
}

TEST(SingleInstance, ARuntimeFolderThatIsNotAFolderFailsClearly) {
  vt::testing::TempDir tmp("si");
  ShellApp app;
  app.dirs.runtime = (tmp / "com.velmora.app").string();
  // A regular file takes the folder's name, and the claim must throw rather than return false,
  // which would read as handed over.
  FILE* f = std::fopen(app.dirs.runtime.c_str(), "w");
  std::fclose(f);
  EXPECT_THROW(claim_single_instance(app, nullptr), std::runtime_error);
}

}  // namespace
