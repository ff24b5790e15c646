// The debug log: line format, appending, safety in the shared temporary directory, and
// concurrent writers.
#include "base/debug_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The temporary directory is read once per process, so it is pointed at a fresh folder before
// anything asks for it.
const fs::path kTmp = vt::testing::process_tmp_dir();
const fs::path kLog = kTmp / "velmora_debug.log";

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class DebugLog : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove_all(kLog); }
  void TearDown() override { fs::remove_all(kLog); }
};

TEST_F(DebugLog, LineFormatAndAppending) {
  vt::debug_log("=== VelmoraTorvane 启动 ===");
  vt::debug_log("");
  vt::debug_log("two\nlines");
  const std::string text = read_all(kLog);
  const std::regex format(
      "\\[([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}\\] === VelmoraTorvane 启动 ===\n"
      "\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\] \n"
      "\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\] two\nlines\n");
  EXPECT_TRUE(std::regex_match(text, format)) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);

  // A later run appends; nothing is cleared.
  vt::debug_log("second run");
  const std::string after = read_all(kLog);
  EXPECT_EQ(after.substr(0, text.size()), text);
  EXPECT_TRUE(after.ends_with("] second run\n"));
}

TEST_F(DebugLog, CreatedPrivate) {
  vt::debug_log("x");
  struct stat st {};
  ASSERT_EQ(stat(kLog.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DebugLog, NeverFollowsALinkNorFails) {
  // A link planted under the log's name is not followed: its target stays untouched.
  const fs::path target = kTmp / "victim";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, kLog);
  vt::debug_log("into the link?");
  EXPECT_EQ(read_all(target), "keep");
  fs::remove(kLog);
  fs::remove(target);

  // A directory of that name: the call returns and nothing is written.
  fs::create_directory(kLog);
  vt::debug_log("into a directory?");
  EXPECT_TRUE(fs::is_directory(kLog));
  EXPECT_TRUE(fs::is_empty(kLog));
}

TEST_F(DebugLog, ConcurrentWritersKeepLinesWhole) {
  constexpr int kThreads = 8, kLines = 500;
  const std::string padding(300, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < kLines; ++i) {
        vt::debug_log("w" + std::to_string(t) + "-" + std::to_string(i) + " " + padding);
      }
    });
  }
  for (auto& th : threads) th.join();

  std::istringstream in(read_all(kLog));
  const std::regex line("\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\] w([0-9]+)-([0-9]+) p{300}");
  std::set<std::pair<int, int>> seen;
  std::vector<int> last(kThreads, -1);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l.substr(0, 80);
    const int t = std::stoi(m[1]), i = std::stoi(m[2]);
    EXPECT_TRUE(seen.insert({t, i}).second);
    EXPECT_GT(i, last[t]);  // one writer's lines stay in order
    last[t] = i;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
