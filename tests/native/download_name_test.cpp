#include "shell/download_name.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using vt::shell::claim_unique_name;
using vt::shell::download_base_name;
using vt::shell::kMaxDownloadNameBytes;

TEST(DownloadBaseName, Table) {
  struct Case {
    std::string suggested;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"setup.exe", "setup.exe"},
      {"作品 1.mp4", "作品 1.mp4"},
      // a leading dot would make a hidden start-up file (~/.profile when the folder is home)
      {"../../.bashrc", "bashrc"},
      {".bash_aliases", "bash_aliases"},
      {"...profile", "profile"},
      {" . .xsessionrc", "xsessionrc"},
      {"...", "download"},
      {"a.b.", "a.b."},
      {"/etc/passwd", "passwd"},
      {"..%2F..%2Fx", "%2F..%2Fx"},  // no decoding: a literal name, not a path
      {"C:\\Users\\x\\evil.exe", "evil.exe"},
      {"dir/", "download"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"a/..", "download"},
      {"  .  ", "download"},
      {"  cover.png  ", "cover.png"},
      {std::string("a\0b.txt", 7), "ab.txt"},
      {std::string("clip.desktop\0.mp4", 17), "clip.desktop.mp4"},
      {std::string("\0.profile", 9), "profile"},
      {"line\nbreak\r\t.txt", "linebreak.txt"},
      {"bell\x07\x7f.txt", "bell.txt"},
      {"c1\xc2\x85\xc2\x9f.txt", "c1.txt"},
      {"nbsp\xc2\xa0x.txt", "nbsp\xc2\xa0x.txt"},  // U+00A0 is no control character
      // each end of the control ranges: C0 (0x00-0x1F), DEL, C1 (U+0080-U+009F)
      {std::string("a\x00\x1f b", 5), "a b"},
      {"a\x7e\x7f", "a~"},
      {"a\xc2\x80\xc2\x9f\u00a0b", "a\u00a0b"},
      // bidirectional formatting, which can make "exe" read as "jpg"
      {"rlo\u202Egpj.exe", "rlogpj.exe"},
      {"a\u061C\u200E\u200Fb", "ab"},
      {"a\u202A\u202B\u202C\u202D\u202Eb", "ab"},
      {"a\u2066\u2067\u2068\u2069b", "ab"},
      {"a\u061B\u2010\u2030\u2065b", "a\u061B\u2010\u2030\u2065b"},  // neighbours are kept
      {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},                        // ill-formed UTF-8 replaced
      {"\x01\x02", "download"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_base_name(c.suggested), c.expected) << "suggested: " << c.suggested;
  }
}

TEST(DownloadBaseName, LongNamesAreCutOnACharacterBoundaryKeepingTheExtension) {
  // 3-byte characters, so a cut at the byte limit would fall inside one.
  std::string stem;
  for (int i = 0; i < 150; ++i) stem += "视";
  const std::string name = download_base_name(stem + ".mp4");
  EXPECT_LE(name.size(), kMaxDownloadNameBytes);
  ASSERT_GE(name.size(), 4u);
  EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
  EXPECT_EQ((name.size() - 4) % 3, 0u) << name;
  EXPECT_EQ(name.substr(0, 3), "视");

  // An overlong "extension" is not kept apart: the name is simply cut.
  const std::string odd = download_base_name("a." + std::string(300, 'x'));
  EXPECT_EQ(odd, "a." + std::string(kMaxDownloadNameBytes - 2, 'x'));
}

TEST(ClaimUniqueName, NumbersTakenNamesAndNeverReusesOne) {
  struct Case {
    std::string name;
    std::set<std::string> taken;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"setup.exe", {}, "setup.exe"},
      {"setup.exe", {"setup.exe"}, "setup (1).exe"},
      {"setup.exe", {"setup.exe", "setup (1).exe"}, "setup (2).exe"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
      {".bashrc", {".bashrc"}, ".bashrc (1)"},
      {"README", {"README"}, "README (1)"},
      {"dots.", {"dots."}, "dots. (1)"},
  };
  for (const auto& c : cases) {
    std::set<std::string> taken = c.taken;
    auto claim = [&](const std::string& n) { return taken.insert(n).second; };
    EXPECT_EQ(claim_unique_name(c.name, claim), c.expected) << c.name;
    EXPECT_TRUE(taken.count(c.expected));
  }

  // Two claims of the same name in a row get different names.
  std::set<std::string> taken;
  auto claim = [&](const std::string& n) { return taken.insert(n).second; };
  EXPECT_EQ(claim_unique_name("a.bin", claim), "a.bin");
  EXPECT_EQ(claim_unique_name("a.bin", claim), "a (1).bin");
}

TEST(ClaimUniqueName, GivesUpWhenEveryNumberIsTaken) {
  int calls = 0;
  auto never = [&](const std::string&) {
    ++calls;
    return false;
  };
  EXPECT_EQ(claim_unique_name("x.bin", never), std::nullopt);
  EXPECT_EQ(calls, 10000);
}

}  // namespace
