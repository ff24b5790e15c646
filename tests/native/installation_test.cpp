/*
 * Checks how installation settings are read from the JSON file named by VT_INSTALLATION. Each test
 * writes its text through use(), which points the variable at the file and then resets the module,
 * so that the queries that follow answer from that text. TearDown unsets the variable and resets
 * again, which keeps one test's settings out of the next.
 */
#include "base/installation.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace {

class InstallationTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("VT_INSTALLATION");
    vt::installation::reset_for_tests();
  }
  void use(const std::string& text) {
    auto file = dir_ / "installation.json";
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // closed before the reset.
    std::ofstream(file) << text;
    ::setenv("VT_INSTALLATION", file.c_str(), 1);
    vt::installation::reset_for_tests();
  }
  vt::testing::TempDir dir_{"installation"};
};

TEST_F(InstallationTest, ReadsTextsAndHosts) {
  use(R"({"backend_url":"http://127.0.0.1:9","proxy_allowed_hosts":["a.example","",5],
          "native":{"secret_store_label":"L"}})");
  EXPECT_EQ(vt::installation::text("backend_url"), "http://127.0.0.1:9");
  EXPECT_EQ(vt::installation::text("client_token"), std::nullopt);
  EXPECT_EQ(vt::installation::native_text("secret_store_label"), "L");
  // entries that are not texts become empty entries, which the proxy refuses to match
  EXPECT_EQ(vt::installation::allowed_hosts(), (std::vector<std::string>{"a.example", "", ""}));
}

TEST_F(InstallationTest, PageScriptLeavesNativeSettingsOut) {
  use(R"({"client_token":"</script><b>","native":{"secret_store_label":"SECRET-LABEL"}})");
  std::string script = vt::installation::web_script();
  EXPECT_EQ(script.find("SECRET-LABEL"), std::string::npos);
  // A literal closing tag inside a value would end the page's script element early.
  EXPECT_EQ(script.find("</script>"), std::string::npos);
  EXPECT_NE(script.find("window.__VT_INSTALLATION__"), std::string::npos);
  EXPECT_NE(script.find("client_token"), std::string::npos);
}

TEST_F(InstallationTest, MissingOrBrokenFileGivesNoSettings) {
  // The last text is valid JSON, but its top level is an array instead of an object.
  for (const char* text : {"", "not json", "[1,2]"}) {
    use(text);
    EXPECT_TRUE(vt::installation::settings().empty()) << text;
    EXPECT_EQ(vt::installation::text("backend_url"), std::nullopt);
    EXPECT_TRUE(vt::installation::allowed_hosts().empty());
  }
  ::setenv("VT_INSTALLATION", (dir_ / "absent.json").c_str(), 1);
  vt::installation::reset_for_tests();
  EXPECT_TRUE(vt::installation::settings().empty());
}

}  // namespace
