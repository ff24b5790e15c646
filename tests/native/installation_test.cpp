#include "base/installation.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace {

class InstallationTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("VT_INSTALLATION"); }
  // The settings as the program reads them, from a file with this text.
  std::shared_ptr<const vt::installation::Settings> use(const std::string& text) {
    auto file = dir_ / "installation.json";
    std::ofstream(file) << text;
    ::setenv("VT_INSTALLATION", file.c_str(), 1);
    return vt::installation::Settings::load();
  }
  vt::testing::TempDir dir_{"installation"};
};

TEST_F(InstallationTest, ReadsTextsAndHosts) {
  const auto settings =
      use(R"({"backend_url":"http://127.0.0.1:9","proxy_allowed_hosts":["a.example","",5],
          "native":{"secret_store_label":"L"}})");
  EXPECT_EQ(settings->text("backend_url"), "http://127.0.0.1:9");
  EXPECT_EQ(settings->text("client_token"), std::nullopt);
  EXPECT_EQ(settings->native_text("secret_store_label"), "L");
  // entries that are not texts become empty entries, which the proxy refuses to match
  EXPECT_EQ(settings->allowed_hosts(), (std::vector<std::string>{"a.example", "", ""}));
}

TEST_F(InstallationTest, PageScriptLeavesNativeSettingsOut) {
  std::string script =
      use(R"({"client_token":"</script><b>","native":{"secret_store_label":"SECRET-LABEL"}})")
          ->web_script();
  EXPECT_EQ(script.find("SECRET-LABEL"), std::string::npos);
  EXPECT_EQ(script.find("</script>"), std::string::npos);
  EXPECT_NE(script.find("window.__VT_INSTALLATION__"), std::string::npos);
  EXPECT_NE(script.find("client_token"), std::string::npos);
}

TEST_F(InstallationTest, MissingOrBrokenFileGivesNoSettings) {
  for (const char* text : {"", "not json", "[1,2]"}) {
    const auto settings = use(text);
    EXPECT_TRUE(settings->all().empty()) << text;
    EXPECT_EQ(settings->text("backend_url"), std::nullopt);
    EXPECT_TRUE(settings->allowed_hosts().empty());
  }
  ::setenv("VT_INSTALLATION", (dir_ / "absent.json").c_str(), 1);
  EXPECT_TRUE(vt::installation::Settings::load()->all().empty());
}

}  // namespace
