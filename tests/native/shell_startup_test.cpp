// The start-up banner is the first line of each run, written before anything can fail.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "app/run.hpp"

TEST(Startup, BannerFirstThenExit101WithoutADisplay) {
  char pattern[] = "/tmp/vt-start-XXXXXX";
  std::string dir = mkdtemp(pattern);
  // Before any GLib call: GLib reads these once.
  setenv("TMPDIR", dir.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
  setenv("VT_INSTALLATION", (dir + "/none.json").c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");

  EXPECT_EQ(vt::app::run(), 101);

  std::ifstream log(dir + "/velmora_debug.log");
  std::string first;
  ASSERT_TRUE(std::getline(log, first));
  EXPECT_TRUE(std::regex_match(
      first, std::regex(R"(\[\d{2}:\d{2}:\d{2}\.\d{3}\] === VelmoraTorvane 启动 ===)")))
      << first;
}
