// The start-up banner is the first line of each run, written before anything can fail.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "app/run.hpp"
#include "support/temp_dir.hpp"

TEST(Startup, BannerFirstThenExit101WithoutADisplay) {
  // Before any GLib call: GLib reads these once.
  vt::testing::TempHome home("start", /*runtime=*/true);
  home.set("TMPDIR", home.root());
  home.set("VT_INSTALLATION", home / "none.json");
  const std::string dir = home.root().string();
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
