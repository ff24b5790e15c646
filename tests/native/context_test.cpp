// The application context as built from the compiled-in tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/run.hpp"
#include "context/app_context.hpp"
#include "support/temp_dir.hpp"

namespace vt::context {
namespace {

// Builds the application context from the embedded asset table and compares it field by field with
// the values it must hold. The fixture builds one context for the whole suite and its tests only
// read it, so their order does not matter. The tests outside the fixture build their own context,
// because they replace constants, compare scripts with the source tree or run the whole start-up
// in a child process. Some of them read src and web at run time, so they need the source tree as
// well as the test binary.
class ContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ctx_ = new AppContext(build_app_context(embedded_asset_table())); }
  static void TearDownTestSuite() { delete ctx_; }
  // Null until SetUpTestSuite runs and deleted after the suite's last test, so nothing outside the
  // fixture's tests may use it.
  static AppContext* ctx_;
};
AppContext* ContextTest::ctx_ = nullptr;

TEST_F(ContextTest, IdentityAndPackage) {
  const AppContext& c = *ctx_;
  EXPECT_EQ(c.config.product_name, "VelmoraTorvane");
  EXPECT_EQ(c.config.identifier, "com.velmora.app");
  EXPECT_EQ(c.config.version, "1.0.0");
  EXPECT_EQ(c.package.name, c.config.product_name);
  EXPECT_NE(c.package.name.data(), c.config.product_name.data());  // a copy of its own
  EXPECT_EQ(c.package.version.major, 1u);
  EXPECT_EQ(c.package.version.minor, 0u);
  EXPECT_EQ(c.package.version.patch, 0u);
  EXPECT_TRUE(c.package.version.pre.empty());
  EXPECT_TRUE(c.package.version.build.empty());
  // no pre-release ranks above any pre-release of 1.0.0
  EXPECT_GT(compare_semver(c.package.version, parse_semver("1.0.0-rc.1")), 0);
  EXPECT_EQ(c.package.authors, "you");
  EXPECT_EQ(c.package.package_name, "velmora-torvane");
  // Fatal on purpose: the next line indexes windows[0], which would be out of range on an empty
  // list.
  ASSERT_EQ(c.config.windows.size(), 1u);
  EXPECT_EQ(c.package.description, c.config.windows[0].title);
}

TEST_F(ContextTest, OneMainWindow) {
  ASSERT_EQ(ctx_->config.windows.size(), 1u);
  const WindowSettings& w = ctx_->config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "VelmoraTorvane");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 600);
  // Both maxima are optional values; an empty one means no maximum was configured, which is not
  // the same as a maximum of 0.
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_FALSE(w.max_height.has_value());
  EXPECT_TRUE(w.center && w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.visible && w.focus && w.decorations && w.create && w.drag_drop_enabled);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top || w.skip_taskbar || w.incognito);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  // Empty rather than false: the configuration leaves the choice open here.
  EXPECT_FALSE(w.devtools.has_value());
}

TEST_F(ContextTest, SettingsIconsAndScripts) {
  const AppContext& c = *ctx_;
  EXPECT_EQ(c.config.build.dev_url.scheme, "http");
  EXPECT_EQ(c.config.build.dev_url.host, "localhost");
  EXPECT_EQ(c.config.build.dev_url.port, 1420);
  EXPECT_EQ(c.config.build.dev_url.path, "/");
  EXPECT_TRUE(c.config.with_global_script_interface);
  EXPECT_FALSE(c.config.security.csp.has_value());
  EXPECT_FALSE(c.config.security.freeze_prototype);
  EXPECT_FALSE(c.config.security.asset_protocol_enabled);
  EXPECT_TRUE(c.config.security.headers.empty());
  EXPECT_TRUE(c.config.plugins.empty());
  EXPECT_EQ(c.config.plugins.find("fs"), c.config.plugins.end());
  // Vector equality also checks the order, so a reordered icon list fails too.
  EXPECT_EQ(c.config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png",
                                                             "icons/icon.icns", "icons/icon.ico"}));

  EXPECT_FALSE(c.app_icon.has_value());
  EXPECT_EQ(c.default_window_icon.width, 32);
  EXPECT_EQ(c.default_window_icon.height, 32);
  // 32 x 32 pixels of 4 bytes make 4096. The check is fatal because the pixel reads below index as
  // far as byte 4095.
  ASSERT_EQ(c.default_window_icon.rgba.size(), 4096u);
  // the logo: a white tile whose corners are transparent, the blue mark in the middle
  const auto px = [&](int x, int y) { return &c.default_window_icon.rgba[(y * 32 + x) * 4]; };
  EXPECT_EQ(px(0, 0)[3], 0);
  // Pixel (16, 1) starts at byte (1 * 32 + 16) * 4 = 192, so its red is byte 192 and its alpha
  // byte 195.
  EXPECT_EQ(px(16, 1)[0], 255);
  EXPECT_EQ(px(16, 1)[3], 255);
  int blue_pixels = 0;
  for (int i = 0; i < 1024; ++i) {
    const auto* p = &c.default_window_icon.rgba[i * 4];
    // All four channels must match exactly, so a pixel blended at the mark's edge is not counted.
    if (p[0] == 0 && p[1] == 86 && p[2] == 222 && p[3] == 255) ++blue_pixels;
  }
  EXPECT_GT(blue_pixels, 100);

  // the shell's interface, then the file-system group's, then the opener group's
  ASSERT_EQ(c.global_scripts.size(), 3u);
  // A cheap check for content; TheShellsScriptsInOrder compares the text itself.
  for (auto s : c.global_scripts) EXPECT_FALSE(s.empty());
}

TEST_F(ContextTest, CatalogueAndCapabilitySet) {
  const CommandAuthority& a = *ctx_->authority;
  std::vector<std::string> names;
  for (const auto& [name, group] : a.catalogue().groups) names.push_back(name);
  // The expected order is not alphabetical, so a container that sorts groups by name would fail
  // here.
  EXPECT_EQ(names,
            (std::vector<std::string>{"recorder", "core", "app", "event", "image", "menu", "path",
                                      "resources", "tray", "webview", "window", "fs", "opener"}));
  const CapabilitySet& set = a.capabilities();
  std::size_t entries = 0;
  // A key maps to a list of grants, so keys and entries are counted apart: 117 keys hold 118
  // entries, one more than a single grant per key would give.
  for (const auto& [key, list] : set.granted) entries += list.size();
  EXPECT_EQ(set.granted.size(), 117u);
  EXPECT_EQ(entries, 118u);
  EXPECT_TRUE(set.refused.empty());
  EXPECT_EQ(set.command_scopes.size(), 2u);
  EXPECT_EQ(set.group_scopes.size(), 2u);
  EXPECT_FALSE(set.app_commands_listed);
  // No test of this fixture resolves a command on the shared context; one that did could change
  // this count for the tests after it.
  EXPECT_EQ(a.cached_scope_count(), 0u);
}

TEST_F(ContextTest, AssetsServeTheIndex) {
  const AssetResponse r =
      ctx_->assets->serve("app://localhost/index.html", "app://localhost", "app://localhost");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html");
  EXPECT_FALSE(r.body.empty());
}

// Reads in binary so that the bytes compare unchanged. A file that cannot be opened gives an empty
// string, not an error.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ContextScripts, TheShellsScriptsInOrder) {
  const AppContext c = build_app_context(embedded_asset_table());
  // Three parent_path calls climb from tests/native/context_test.cpp through tests/native and
  // tests to the root of the source tree.
  const auto dir = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                   "src" / "shell" / "scripts";
  ASSERT_EQ(c.global_scripts.size(), 3u);
  EXPECT_EQ(c.global_scripts[0], read_file(dir / "bridge.js"));
  EXPECT_EQ(c.global_scripts[1], read_file(dir / "fs.js"));
  EXPECT_EQ(c.global_scripts[2], read_file(dir / "opener.js"));
}

TEST(ContextConstruction, BadConstantFailsWithTheParsersDescription) {
  struct Case {
    std::string dev_url, version;
    std::optional<std::string> pattern;
    std::string message;
  };
  // The rows below start from these values and break one constant each, so the failure can be put
  // down to that constant alone.
  const auto good = default_context_constants();
  const Case cases[] = {
      {"not a url", good.version, std::nullopt, "development address"},
      {"http://localhost:99999/", good.version, std::nullopt, "invalid port number"},
      {"http:///", good.version, std::nullopt, "empty host"},
      {good.dev_url, "1.0", std::nullopt, "version \"1.0\""},
      {good.dev_url, "01.0.0", std::nullopt, "leading zero"},
      {good.dev_url, "1.0.0-", std::nullopt, "pre-release"},
      {good.dev_url, "1.0.x", std::nullopt, "patch"},
      {good.dev_url, good.version, "[main", "window pattern \"[main\""},
  };
  for (const auto& c : cases) {
    try {
      // Reaching the line after this one means nothing was thrown. An exception of another type is
      // not caught here and fails the test as well.
      build_app_context(embedded_asset_table(), ContextConstants{c.dev_url, c.version, c.pattern});
      ADD_FAILURE() << "no failure for " << c.dev_url << " " << c.version;
    } catch (const ContextError& e) {
      // Looks for a fragment, so the wording around it may change without breaking the row.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // the built-in constants parse, and a valid replacement pattern is used as given
  auto other = good;
  other.window_pattern = "other";
  const AppContext c = build_app_context(embedded_asset_table(), other);
  // The pair shows that the pattern is replaced, not added to: window "main" loses path.join and
  // window "other" gains it.
  EXPECT_FALSE(resolve_command(*c.authority, "path.join", {"main", "main", true, ""}));
  EXPECT_TRUE(resolve_command(*c.authority, "path.join", {"other", "other", true, ""}));
}

// The page sends its own client-version constant; it must stay the configured version.
TEST(ContextVersion, WebClientVersionIsTheConfiguredOne) {
  const auto web =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "web";
  const std::string version = default_context_constants().version;
  int found = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(web)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".js") continue;
    const std::string text = read_file(entry.path());
    // Searching again from at + 1 finds further constants in the same file, and each one is
    // compared.
    for (std::size_t at = text.find("CLIENT_VERSION = "); at != std::string::npos;
         at = text.find("CLIENT_VERSION = ", at + 1)) {
      // The searched text is 17 characters long, so open is the opening quote. For CLIENT_VERSION
      // = "1.0.0" at position 0, open is 17, close is 23 and the 5 characters from 18 are the
      // version.
      const std::size_t open = at + 17;
      // Taking the quote from the text lets the constant use either quote style.
      const char quote = text[open];
      const std::size_t close = text.find(quote, open + 1);
      ASSERT_NE(close, std::string::npos);
      EXPECT_EQ(text.substr(open + 1, close - open - 1), version) << entry.path();
      ++found;
    }
  }
  // Without this, renaming the constant or moving the folder's scripts would let the test pass
  // with nothing compared.
  EXPECT_GT(found, 0) << "no CLIENT_VERSION constant found in web/";
}

// The whole start-up: a constant that does not parse ends the process with exit code 101 and a
// message on standard error, before any window exists.
TEST(ContextStartupDeathTest, BadConstantEndsTheProgramWith101) {
  // In this style the child process starts the test binary afresh and runs just this test, instead
  // of forking a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child, so the overridden constants never reach the other tests. The
  // temporary folder has to be set before run, because a process reads that location once.
  EXPECT_EXIT(
      {
        vt::testing::process_tmp_dir();
        auto bad = default_context_constants();
        bad.dev_url = "http://localhost:notaport/";
        override_context_constants_for_tests(bad);
        std::exit(vt::app::run());
      },
      ::testing::ExitedWithCode(101), "application context.*invalid port number");
}

}  // namespace
}  // namespace vt::context
