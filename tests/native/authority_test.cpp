// Deciding built-in commands against the capability set, and the file-system and opener scopes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "context/app_context.hpp"
#include "support/temp_dir.hpp"

namespace vt::context {
namespace {

namespace fs = std::filesystem;

// Built on the first call and then shared by all tests in this program. State kept inside it, such
// as the authority's scope cache, carries over from one test to the next.
const AppContext& context() {
  static const AppContext ctx = build_app_context(embedded_asset_table());
  return ctx;
}

// Asks the authority as a page in the given window would. The label fills both of the first two
// source fields, and local also picks a matching page URL, so the flag and the URL agree. An empty
// result means the command is refused.
std::optional<Grant> decide(std::string_view key, std::string_view window = "main",
                            bool local = true) {
  return resolve_command(
      *context().authority, key,
      InvokeSource{window, window, local, local ? "app://localhost/" : "https://evil.example/"});
}

TEST(Authority, Decisions) {
  struct Case {
    std::string key;
    std::string window;
    bool local;
    bool granted;
  };
  // The key, the window label and the page's origin must all fit at once. Grants do not spread to
  // related commands: window.toggle_maximize is allowed while window.maximize and
  // window.unmaximize are not, and fs.mkdir is allowed while fs.remove is not.
  const Case cases[] = {
      // the commands the page uses
      {"fs.read_file", "main", true, true},
      {"path.resolve_directory", "main", true, true},
      {"path.join", "main", true, true},
      {"opener.open_url", "main", true, true},
      {"recorder.start", "main", true, true},
      {"recorder.request_permission", "main", true, true},
      {"recorder.stop", "main", true, true},
      // other grants
      {"fs.exists", "main", true, true},
      {"fs.mkdir", "main", true, true},
      {"fs.read_text_file_lines_next", "main", true, true},
      {"opener.reveal_item_in_dir", "main", true, true},
      {"window.minimize", "main", true, true},
      {"window.close", "main", true, true},
      {"window.toggle_maximize", "main", true, true},
      {"window.start_dragging", "main", true, true},
      {"window.is_maximized", "main", true, true},
      {"window.internal_toggle_maximize", "main", true, true},
      {"app.version", "main", true, true},
      {"webview.internal_toggle_devtools", "main", true, true},
      {"menu.popup", "main", true, true},
      {"tray.new", "main", true, true},
      // not granted
      {"fs.write_file", "main", true, false},
      {"fs.write_text_file", "main", true, false},
      {"fs.remove", "main", true, false},
      {"fs.rename", "main", true, false},
      {"fs.copy_file", "main", true, false},
      {"fs.truncate", "main", true, false},
      {"fs.watch", "main", true, false},
      {"fs.open", "main", true, false},
      {"opener.open_path", "main", true, false},
      {"window.set_title", "main", true, false},
      {"window.set_size", "main", true, false},
      {"window.maximize", "main", true, false},
      {"window.unmaximize", "main", true, false},
      {"window.set_fullscreen", "main", true, false},
      {"window.create", "main", true, false},
      {"webview.create_webview", "main", true, false},
      {"app.app_hide", "main", true, false},
      {"dialog.save", "main", true, false},
      // own commands are not the authority's business: it grants none of them
      {"get_secret", "main", true, false},
      {"http_request", "main", true, false},
      // keys match byte for byte
      {"FS.read_file", "main", true, false},
      {"fs.read_file ", "main", true, false},
      {"fs.readFile", "main", true, false},
      // other windows, and pages that are not the application's own
      {"fs.read_file", "Main", true, false},
      {"fs.read_file", "main2", true, false},
      {"fs.read_file", "mai", true, false},
      {"fs.read_file", "", true, false},
      {"window.minimize", "MAIN", true, false},
      {"fs.read_file", "main", false, false},
      {"opener.open_url", "main", false, false},
  };
  for (const auto& c : cases) {
    // Just the presence of a grant is compared here. What a grant permits, its paths and URLs, is
    // checked in the scope tests below.
    EXPECT_EQ(decide(c.key, c.window, c.local).has_value(), c.granted)
        << c.key << " from \"" << c.window << "\"" << (c.local ? "" : " (remote page)");
  }
}

TEST(Authority, ScopesHandedToTheGroups) {
  const auto read = decide("fs.read_file");
  ASSERT_TRUE(read.has_value());
  // command scope 2 and the group scope: all "$APPDATA/**"
  ASSERT_FALSE(read->allowed_paths.empty());
  for (const auto& p : read->allowed_paths) EXPECT_EQ(p, "$APPDATA/**");
  EXPECT_TRUE(read->denied_paths.empty());
  EXPECT_TRUE(read->allowed_urls.empty());

  const auto open = decide("opener.open_url");
  ASSERT_TRUE(open.has_value());
  // The comparison includes order. These patterns come from the scope of the whole group, since
  // the loop below shows that commands outside fs have no scope of their own.
  EXPECT_EQ(open->allowed_urls,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(open->allowed_paths.empty());

  const auto minimize = decide("window.minimize");
  ASSERT_TRUE(minimize.has_value());
  // No scope is not the same as no grant: the command may run, but path_allowed() and
  // url_allowed() refuse everything on a grant with empty lists.
  EXPECT_TRUE(minimize->allowed_paths.empty() && minimize->allowed_urls.empty());

  const CapabilitySet& set = context().authority->capabilities();
  // The number identifies a command's own scope, separate from the group's. Commands that touch no
  // scoped resource, such as path.join, hold an empty optional.
  EXPECT_EQ(set.granted.at("fs.mkdir").at(0).scope, 1u);
  EXPECT_EQ(set.granted.at("fs.read_file").at(0).scope, 2u);
  EXPECT_FALSE(set.granted.at("path.join").at(0).scope.has_value());
  // Two sources grant this command, and both entries are kept instead of being merged, so code
  // reading granted must expect several entries for a key.
  EXPECT_EQ(set.granted.at("window.is_maximized").size(), 2u);
  // Holds for the entire capability set: grants apply to local pages, to exactly one window
  // pattern, "main", and without webview patterns. A scope is present exactly when the key starts
  // with "fs.". A new capability for a second window or a remote page fails here.
  for (const auto& [key, entries] : set.granted) {
    for (const auto& e : entries) {
      EXPECT_EQ(e.context, ExecutionContext::kLocal) << key;
      ASSERT_EQ(e.windows.size(), 1u) << key;
      EXPECT_EQ(e.windows[0].text(), "main") << key;
      EXPECT_TRUE(e.webviews.empty()) << key;
      EXPECT_EQ(e.scope.has_value(), key.starts_with("fs.")) << key;
    }
  }
  // The decide() calls at the top of this test have already resolved scopes in the shared context,
  // so the check does not depend on which tests ran earlier.
  EXPECT_GT(context().authority->cached_scope_count(), 0u);  // filled on first use
}

// Lays out a data folder with a file and neighbours outside it, plus links that lead out of the
// folder and one that stays inside. Real files and links are needed because the decision rests on
// where a path ends up on disk, not just on its text.
class PathScope : public ::testing::Test {
 protected:
  void SetUp() override {
    appdata_ = root_ / "data" / "com.velmora.app";
    fs::create_directories(appdata_ / "recordings");
    fs::create_directories(root_ / "outside");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the test body looks at it.
    std::ofstream(appdata_ / "recordings" / "a.wav") << "RIFF";
    std::ofstream(root_ / "outside" / "secret.txt") << "secret";
    std::ofstream(root_ / "data" / "sibling.txt") << "x";
    fs::create_directory_symlink(root_ / "outside", appdata_ / "link-out");
    fs::create_symlink(root_ / "outside" / "secret.txt", appdata_ / "file-link-out");
    fs::create_directory_symlink(appdata_ / "recordings", appdata_ / "link-in");
    // a folder whose name merely begins with the data folder's
    fs::create_directories(root_ / "data" / "com.velmora.app2");
    std::ofstream(root_ / "data" / "com.velmora.app2" / "x") << "x";
  }
  vt::testing::TempDir dir_{"scope"};
  // root_ is initialised from dir_, so dir_ must be declared before it; in the other order an
  // object not yet constructed would be read. appdata_ stays empty until SetUp().
  fs::path root_ = dir_.path(), appdata_;
};

TEST_F(PathScope, CanonicalPathMustStayInAppData) {
  const auto grant = decide("fs.read_file");
  ASSERT_TRUE(grant.has_value());
  struct Case {
    fs::path path;
    bool allowed;
    fs::path canonical;  // when allowed
  };
  // Relative paths are taken from the data folder, and absolute ones are accepted if they lie
  // below it. The target need not exist, as not-yet.wav shows, so the check also works for a file
  // about to be created. Links are followed before the comparison: link-in/a.wav is allowed and
  // reported as recordings/a.wav, while link-out/secret.txt is refused although its text lies
  // inside. com.velmora.app2 shows that whole path components are compared, not string prefixes.
  const Case cases[] = {
      {"recordings/a.wav", true, appdata_ / "recordings" / "a.wav"},
      {appdata_ / "recordings" / "a.wav", true, appdata_ / "recordings" / "a.wav"},
      {"recordings/./a.wav", true, appdata_ / "recordings" / "a.wav"},
      {"recordings/not-yet.wav", true, appdata_ / "recordings" / "not-yet.wav"},
      {"link-in/a.wav", true, appdata_ / "recordings" / "a.wav"},
      {"../sibling.txt", false, {}},
      {"recordings/../../sibling.txt", false, {}},
      {"recordings/../a.wav", false, {}},  // ".." is refused outright
      {appdata_ / ".." / "sibling.txt", false, {}},
      {"link-out/secret.txt", false, {}},
      {"file-link-out", false, {}},
      {root_ / "outside" / "secret.txt", false, {}},
      {root_ / "data" / "com.velmora.app2" / "x", false, {}},
      {"/etc/passwd", false, {}},
      {"", false, {}},
      {".", false, {}},  // the folder itself is not below it
      {appdata_, false, {}},
  };
  for (const auto& c : cases) {
    fs::path canonical;
    // The third argument receives the resolved path, which can differ from the one passed in, as
    // it does for link-in. It is checked just for allowed paths, so the test makes no promise
    // about its content after a refusal.
    EXPECT_EQ(grant->path_allowed(c.path, appdata_, &canonical), c.allowed) << c.path;
    if (c.allowed) {
      EXPECT_EQ(canonical, c.canonical) << c.path;
    }
  }
  // A grant with no path pattern allows nothing.
  EXPECT_FALSE(Grant{}.path_allowed("recordings/a.wav", appdata_));
}

TEST(AppFolders, DataAndConfigurationAreKeptApart) {
  const fs::path data = app_data_dir(), config = app_config_dir();
  EXPECT_EQ(data.filename(), "com.velmora.app");
  EXPECT_EQ(config.filename(), "com.velmora.app");
  EXPECT_NE(data, config);
  // the secret store's file lies outside the file-system grant
  const auto grant = decide("fs.read_file");
  ASSERT_TRUE(grant.has_value());
  EXPECT_FALSE(grant->path_allowed(config / "secrets.enc", data));
  EXPECT_TRUE(grant->path_allowed(data / "recordings" / "x.wav", data));
}

TEST(OpenerScope, ParsedUrlAgainstTheFourPrefixes) {
  const auto grant = decide("opener.open_url");
  ASSERT_TRUE(grant.has_value());
  const std::pair<std::string, bool> cases[] = {
      {"https://open.douyin.com/platform/oauth/connect?client_key=x", true},
      {"http://127.0.0.1:8080/help", true},
      {"mailto:support@example.com", true},
      {"tel:+86-10-1234", true},
      {"HTTPS://EXAMPLE.COM/", true},  // the scheme is case-insensitive
      {"Http://example.com", true},
      {"MAILTO:a@example.com", true},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"FILE:///etc/passwd", false},
      {"data:text/html,<script>1</script>", false},
      {"ftp://example.com/", false},
      {"smb://host/share", false},
      {"https:example.com", false},  // no authority
      {"https://", false},           // no host
      {"https:///path", false},
      {"//example.com/", false},
      {"example.com", false},
      {" https://example.com", false},
      {"https://exa mple.com", false},
      {"https://example.com/\n", false},
      {"httpsx://example.com", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(grant->url_allowed(url), allowed) << url;
  EXPECT_FALSE(Grant{}.url_allowed("https://example.com"));
}

TEST(Catalogue, Structure) {
  const PermissionCatalogue& cat = context().authority->catalogue();
  ASSERT_EQ(cat.groups.size(), 13u);
  // core has no permissions or bundles of its own. It exists for its default bundle, which names
  // the default of nine other groups as group:bundle.
  const CommandGroup* core = cat.find("core");
  ASSERT_NE(core, nullptr);
  EXPECT_TRUE(core->permissions.empty());
  EXPECT_TRUE(core->bundles.empty());
  ASSERT_TRUE(core->default_bundle.has_value());
  EXPECT_EQ(core->default_bundle->members,
            (std::vector<std::string>{"path:default", "event:default", "window:default",
                                      "webview:default", "app:default", "image:default",
                                      "resources:default", "menu:default", "tray:default"}));
  // Totals are added up before the loop skips fs, so they cover all groups. The other groups are
  // checked to have no bundles, which means all 151 belong to fs.
  std::size_t entries = 0, bundles = 0;
  for (const auto& [name, group] : cat.groups) {
    entries += group.permissions.size();
    bundles += group.bundles.size();
    std::size_t commands = 0;
    for (const auto& [id, p] : group.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_FALSE(p.version || p.description || p.platforms || p.scope_deny) << name << ":" << id;
      // Counts commands by their deny entries, the ones that deny exactly one command. Outside fs
      // each command has one allow and one deny entry, so a group with 3 commands must hold 6
      // permissions. opener has one more that belongs to no such pair.
      if (id.starts_with("deny-") && p.commands_deny.size() == 1) ++commands;
      if (id.starts_with("allow-") && !p.commands_allow.empty()) {
        // "allow-x" allows the command x (lower case, hyphens for underscores) first
        std::string expected = id.substr(6);
        std::replace(expected.begin(), expected.end(), '-', '_');
        EXPECT_EQ(p.commands_allow[0], expected) << name << ":" << id;
      }
    }
    // fs also has scope entries and bundles, so the pair count does not apply to it. It is
    // examined separately after the loop.
    if (name == "fs") continue;
    EXPECT_EQ(group.permissions.size(), 2 * commands + (name == "opener" ? 1 : 0)) << name;
    EXPECT_TRUE(group.bundles.empty()) << name;
  }
  EXPECT_EQ(entries, 489u);
  EXPECT_EQ(bundles, 151u);

  const CommandGroup* fsg = cat.find("fs");
  ASSERT_NE(fsg, nullptr);
  const auto& deny = fsg->bundles.at("deny-default");
  for (const auto& member : deny.members) {
    // at() throws if a member is not a permission of this group, so the loop also proves that the
    // bundle holds plain permissions and no nested bundles.
    const auto& p = fsg->permissions.at(member);
    EXPECT_TRUE(p.commands_allow.empty() && p.commands_deny.empty() && !p.scope_allow) << member;
  }
  EXPECT_EQ(fsg->permissions.at("allow-read-text-file-lines").commands_allow,
            (std::vector<std::string>{"read_text_file_lines", "read_text_file_lines_next"}));
  // A permission can open more commands than its name says. Granting allow-write-file would also
  // make fs.open and fs.write available, both outside the present capability set.
  EXPECT_EQ(fsg->permissions.at("allow-write-file").commands_allow,
            (std::vector<std::string>{"write_file", "open", "write"}));
  EXPECT_EQ(*fsg->permissions.at("scope-app").scope_allow,
            (std::vector<ScopeValue>{{"path", "$APPCONFIG"},
                                     {"path", "$APPDATA"},
                                     {"path", "$APPLOCALDATA"},
                                     {"path", "$APPCACHE"},
                                     {"path", "$APPLOG"}}));
  const auto& recursive = *fsg->permissions.at("scope-appdata-recursive").scope_allow;
  EXPECT_EQ(recursive, (std::vector<ScopeValue>{{"path", "$APPDATA"}, {"path", "$APPDATA/**"}}));
  EXPECT_EQ(cat.find("window")->default_bundle->members.size(), 28u);
  EXPECT_EQ(cat.find("webview")->default_bundle->members.size(), 4u);
  EXPECT_EQ(cat.find("app")->default_bundle->members.size(), 8u);
}

TEST(GlobPattern, SyntaxAndCaseSensitiveMatching) {
  struct Case {
    std::string pattern, text;
    bool match;
  };
  // A pattern must cover the whole text, so "main" does not match "main2". A star also crosses
  // slashes: "*.js" matches "a/b.js". A closing bracket directly after the opening one is an
  // ordinary member of the set, and "!" in that place negates it. The empty pattern matches
  // nothing but empty text.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main*", "main2", true},
      {"ma?n", "main", true},
      {"m[a-c]in", "mbin", true},
      {"m[!a]in", "main", false},
      {"**", "any/thing", true},
      {"*.js", "a/b.js", true},
      {"[]]x", "]x", true},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlobPattern(c.pattern).matches(c.text), c.match) << c.pattern << " ~ " << c.text;
  }
  // An unclosed set, a stray closing bracket and a reversed range are rejected when the pattern is
  // built, so a malformed window pattern fails early instead of silently matching nothing.
  for (std::string bad : {"[main", "ma]in", "[z-a]"}) {
    // The braces matter: with round brackets the statement would declare a new variable named bad
    // instead of building a pattern from the string.
    EXPECT_THROW(GlobPattern{bad}, std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace vt::context
