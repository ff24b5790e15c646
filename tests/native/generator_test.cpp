// The build-time generator refuses a defective configuration: the build stops with a message
// that names the problem, instead of compiling a context that would fail at start.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Three steps up from this source file: native, tests, then the project root. The path is fixed at
// compile time, so the source tree must still be there when the test runs.
const fs::path kSource = fs::path(__FILE__).parent_path().parent_path().parent_path();

// Found from the running test program, not from the working directory: a test at build/tests/x
// looks for build/vtgen. This relies on the Linux /proc file system.
fs::path vtgen() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "vtgen";
}

class Generator : public ::testing::Test {
 protected:
  // Builds a complete, valid input in a temporary folder, so each test can damage its copy without
  // touching the source tree.
  void SetUp() override {
    fs::copy(kSource / "config", root_ / "config", fs::copy_options::recursive);
    fs::copy(kSource / "icons", root_ / "icons", fs::copy_options::recursive);
    fs::create_directories(root_ / "web" / "assets");
    std::ofstream(root_ / "web" / "index.html") << "<!DOCTYPE html><title>t</title>";
    std::ofstream(root_ / "web" / "assets" / "a.js") << "export {};";
    for (const char* s : {"bridge.js", "fs.js", "opener.js"}) {
      std::ofstream(root_ / s) << "// " << s;
    }
  }
  void edit(const std::string& file, const std::function<void(json&)>& change) {
    const fs::path p = root_ / "config" / file;
    // The file is read in full and its stream closed within this statement, before the stream
    // below truncates the same file. A missing or malformed file throws here and fails the test.
    json j = json::parse(std::ifstream(p));
    change(j);
    std::ofstream(p) << j.dump(2);
  }

  // Runs the generator; returns its exit status and what it wrote to standard error.
  std::pair<int, std::string> run() {
    const fs::path err = root_ / "stderr.txt";
    std::ostringstream cmd;
    // Streaming an `fs::path` puts it in double quotes, so paths with spaces reach the shell as
    // one argument. Turning them into plain strings would lose that.
    cmd << vtgen() << " --config " << root_ / "config"
        << " --web " << root_ / "web"
        << " --icon " << root_ / "icons" / "32x32.png";
    for (const char* s : {"bridge.js", "fs.js", "opener.js"}) cmd << " --script " << root_ / s;
    // The redirection truncates the error file on each run, so a message from an earlier case
    // cannot satisfy a later one.
    cmd << " --out " << root_ / "out.cpp"
        << " 2>" << err;
    const int status = std::system(cmd.str().c_str());
    std::ifstream in(err);
    std::ostringstream text;
    text << in.rdbuf();
    // `std::system` returns a wait status, which has to be unpacked. -1 marks a shell that did not
    // exit normally and cannot be mistaken for a real exit status.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
  }

  vt::testing::TempDir dir_{"gen"};
  fs::path root_ = dir_.path();
};

// The baseline for the refusals: they prove something only if the same configuration passes
// unedited.
TEST_F(Generator, AcceptsTheConfiguration) {
  ASSERT_TRUE(fs::exists(vtgen())) << vtgen();
  const auto [status, err] = run();
  EXPECT_EQ(status, 0) << err;
  std::ifstream in(root_ / "out.cpp");
  std::ostringstream text;
  text << in.rdbuf();
  // The quotes belong to the search text, so the names must appear as whole string literals in the
  // generated source.
  EXPECT_NE(text.str().find("\"/assets/a.js\""), std::string::npos);
  EXPECT_NE(text.str().find("\"fs.read_file\""), std::string::npos);
}

TEST_F(Generator, RefusesDefects) {
  struct Case {
    std::string name, file;
    std::function<void(json&)> change;
    std::string message;
  };
  // Each row makes one defect and gives a piece of the message that names it. Several edits use
  // fixed positions, such as the fifth icon or the fourth permission, so reordering the real
  // configuration can change what they hit. On a mutable array, `[]` past the end adds elements
  // instead of failing.
  const Case cases[] = {
      {"version", "app.json", [](json& j) { j["version"] = "1.0"; }, "version \"1.0\""},
      {"dev url", "app.json", [](json& j) { j["build"]["dev_url"] = "http://localhost:x/"; },
       "invalid port number"},
      {"window length", "app.json", [](json& j) { j["app"]["windows"][0]["width"] = "wide"; },
       "\"width\""},
      {"two windows of one label", "app.json",
       [](json& j) { j["app"]["windows"].push_back(j["app"]["windows"][0]); }, "distinct"},
      {"missing icon", "app.json", [](json& j) { j["bundle"]["icons"][4] = "icons/nope.ico"; },
       "icons/nope.ico"},
      {"web folder", "app.json", [](json& j) { j["build"]["frontend_dist"] = "../dist"; },
       "frontend_dist"},
      {"window pattern", "capabilities/main.json", [](json& j) { j["windows"][0] = "[main"; },
       "window pattern \"[main\""},
      {"unknown permission", "capabilities/main.json",
       [](json& j) { j["permissions"].push_back("window:allow-teleport"); },
       "window:allow-teleport"},
      {"unknown group", "capabilities/main.json",
       [](json& j) { j["permissions"].push_back("dialog:default"); }, "\"dialog\""},
      {"scope value", "capabilities/main.json",
       [](json& j) {
         // The double braces build an object with the single member "file", which replaces the
         // first scope entry.
         j["permissions"][3]["allow"][0] = {{"file", "$APPDATA/**"}};
       },
       "\"file\""},
      {"bundle member", "permissions/opener.json",
       [](json& j) { j["default"].push_back("allow-everything"); }, "allow-everything"},
      {"duplicate command", "permissions/path.json",
       [](json& j) { j["commands"].push_back("join"); }, "\"join\" listed twice"},
      {"unlisted group file", "permissions/catalogue.json",
       [](json& j) { j["groups"].erase(j["groups"].end() - 1); }, "not listed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Edits must not pile up from row to row, and `fs::copy` without an overwrite option fails on
    // files that exist, so the folder is removed first.
    fs::remove_all(root_ / "config");
    fs::copy(kSource / "config", root_ / "config", fs::copy_options::recursive);
    edit(c.file, c.change);
    const auto [status, err] = run();
    EXPECT_NE(status, 0);
    // A non-zero status alone could come from an unrelated failure; the message ties the refusal
    // to this defect.
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // The last edit is undone first, so the missing page is the only defect left.
  fs::remove_all(root_ / "config");
  fs::copy(kSource / "config", root_ / "config", fs::copy_options::recursive);
  fs::remove(root_ / "web" / "index.html");
  const auto [status, err] = run();
  EXPECT_NE(status, 0);
  EXPECT_NE(err.find("no index.html"), std::string::npos) << err;
}

}  // namespace
