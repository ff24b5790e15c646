// The proxy's host check: which host a URL really goes to, and whether the allow-list takes it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/installation.hpp"
#include "net/http_request.hpp"
#include "net/target.hpp"
#include "support/client.hpp"
#include "support/standin_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

using vt::json;
using vt::net::extract_host;
using vt::net::host_allowed;

// Same layout as the client's own list: six configured names, then the two local hosts. Row labels
// such as "entry 5" count from one in this order.
const std::vector<std::string> kEntries = {
    "api.example.com", "workai.example.com", "publish.example.com", "api.deepseek.example",
    "oss.example.com", "open.example.com",   "localhost",           "127.0.0.1"};

struct MatchCase {
  const char* what;
  std::string url;
  std::optional<std::string> host;  // nothing: "URL 格式错误：无法提取主机名"
  // Compared only when a host was extracted, so in rows without a host it has no effect.
  bool allowed;
};

TEST(AllowList, TheHostCheckedIsTheHostTheRequestGoesTo) {
  const MatchCase cases[] = {
      {"equal", "http://localhost:1420/x", "localhost", true},
      {"numeric entry, other port", "http://127.0.0.1:8080/api", "127.0.0.1", true},
      {"entry 1", "https://api.example.com/api/config/public", "api.example.com", true},
      {"sub-domain", "http://api.localhost/", "api.localhost", true},
      {"sub-domain of entry 5", "https://bucket.oss.example.com/x", "bucket.oss.example.com", true},
      {"look-alike suffix", "http://mylocalhost/", "mylocalhost", false},
      {"look-alike prefix", "http://localhost.evil.example/", "localhost.evil.example", false},
      {"upper case", "http://LOCALHOST:9/", "localhost", true},
      {"upper-case entry host", "https://API.Example.COM/", "api.example.com", true},
      {"trailing dot", "http://localhost./", "localhost.", false},
      {"user@host", "http://localhost@evil.example/", "evil.example", false},
      {"user:password@host", "http://localhost:80@evil.example/", "evil.example", false},
      {"user@allowed host", "http://evil.example@localhost/", "localhost", true},
      {"query trick", "http://evil.example?.localhost", "evil.example", false},
      {"fragment trick", "http://evil.example#.localhost", "evil.example", false},
      {"path trick", "http://evil.example/.localhost", "evil.example", false},
      {"IPv6 loopback", "http://[::1]:8080/", "[::1]", false},
      {"IPv4 as one number", "http://2130706433/", "127.0.0.1", true},
      {"IPv4 in hex", "http://0x7f.1/", "127.0.0.1", true},
      {"non-ASCII host", "http://\xC3\xABxample.localhost/", "\xC3\xABxample.localhost", false},
      {"relative path", "/api/client/tasks", std::nullopt, false},
      {"nothing after the scheme", "http://", std::nullopt, false},
      {"no scheme", "localhost:8080/x", std::nullopt, false},
      {"file URL", "file:///etc/passwd", std::nullopt, false},
      {"file URL naming localhost", "file://localhost/etc/passwd", std::nullopt, false},
      {"NUL inside", std::string("http://localhost\0.evil.example/", 31), std::nullopt, false},
      // An address entry has no sub-domains: these are names, which DNS would resolve.
      {"name under the numeric entry", "http://evil.example.127.0.0.1/", "evil.example.127.0.0.1",
       false},
      {"name under the numeric entry, with port", "http://a.127.0.0.1:8080/", "a.127.0.0.1", false},
      // A backslash in the authority is read differently by curl and by a browser.
      {"backslash before @", "http://evil.example\\@127.0.0.1/", std::nullopt, false},
      {"backslash before @, allowed name first", "http://localhost\\@evil.example/", std::nullopt,
       false},
      {"backslash in the user", "http://user\\name@localhost/", std::nullopt, false},
      {"backslash after the host", "http://localhost\\evil.example/", std::nullopt, false},
      {"backslashes for the slashes", "http:\\\\localhost/", std::nullopt, false},
      {"slash and backslash", "http:/\\localhost/", std::nullopt, false},
      {"backslash in the path is no authority", "http://localhost/a\\b", "localhost", true},
      {"backslash in the query", "http://localhost/?a=\\@evil.example", "localhost", true},
      {"gopher (host passes; the scheme is refused when sending)", "gopher://localhost/",
       "localhost", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto host = extract_host(c.url);
    EXPECT_EQ(host, c.host);
    if (host) {
      // Takes the host just extracted, not the expected one, so the two functions are tested as
      // the chain they form.
      EXPECT_EQ(host_allowed(*host, kEntries), c.allowed);
    }
  }
}

// Only the host changes case; the path "A" and the query "b=C" stay as given, since they may be
// case-sensitive. The port is the one written in the URL, or else the default of the scheme, 443
// for https.
TEST(AllowList, TheParsedUrlCarriesTheLowerCasedHost) {
  auto t = vt::net::parse_target("http://LocalHost:1420/A?b=C");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, "http://localhost:1420/A?b=C");
  EXPECT_EQ(t->port, 1420);
  EXPECT_EQ(vt::net::parse_target("https://localhost/")->port, 443);
}

// A name entry also takes any host that ends in a dot plus the entry, while an address entry takes
// only an equal host. A leading digit does not make an address: "1example.com" still admits
// "a.1example.com". IPv6 entries count as addresses with or without brackets.
TEST(AllowList, AddressEntriesMatchOnlyExactly) {
  struct Case {
    std::string host;
    std::vector<std::string> entries;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", {"127.0.0.1"}, true},
      {"evil.example.127.0.0.1", {"127.0.0.1"}, false},
      {"1.127.0.0.1", {"127.0.0.1"}, false},
      {"x.10.0.0.1", {"10.0.0.1"}, false},
      {"x.[::1]", {"[::1]"}, false},
      {"x.::1", {"::1"}, false},
      {"[::1]", {"[::1]"}, true},
      {"api.example.com", {"example.com"}, true},  // names keep their sub-domains
      {"a.1example.com", {"1example.com"}, true},
      {"a.b.localhost", {"127.0.0.1", "localhost"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(host_allowed(c.host, c.entries), c.allowed);
  }
}

// With an empty entry the sub-domain rule would shrink to "ends in a dot" and admit "evil.", and
// an empty host would equal the entry. Both must be refused, and an empty entry must not keep
// later ones from matching.
TEST(AllowList, EmptyEntriesAdmitNothing) {
  EXPECT_FALSE(host_allowed("evil.", {""}));
  EXPECT_FALSE(host_allowed("evil.example", {"", ""}));
  EXPECT_TRUE(host_allowed("a.example.com", {"", "example.com"}));
  EXPECT_FALSE(host_allowed("", {"", "localhost"}));
}

// Turns the callback result into one string, "ok" or the error text, so a table can compare it
// directly.
std::string outcome_of(const json& args) {
  auto decoded = vt::net::decode_http_request_args(args);
  // The lambda borrows `decoded`, so that object has to live until the outcome has arrived.
  auto o = vt::testing::await_outcome([&](vt::Completion done) {
    vt::testing::default_client().http_request(decoded, std::move(done));
  });
  return o.ok ? "ok" : o.error;
}

TEST(AllowList, RefusalsNameTheHostAndSendNothing) {
  auto& standin = vt::testing::Standin::shared();
  standin.reset();
  const std::string port = std::to_string(standin.port());
  struct Case {
    std::string url;
    std::string message;
  } cases[] = {
      {"http://mylocalhost:" + port + "/http/echo", "域名 mylocalhost 不在白名单中"},
      {"http://127.0.0.1:" + port + "@127.0.0.2:" + port + "/http/echo",
       "域名 127.0.0.2 不在白名单中"},
      {"http://127.0.0.2:" + port + "/?.localhost", "域名 127.0.0.2 不在白名单中"},
      {"http://[::1]:" + port + "/", "域名 [::1] 不在白名单中"},
      {"http://evil.example.127.0.0.1:" + port + "/http/echo",
       "域名 evil.example.127.0.0.1 不在白名单中"},
      {"http://evil.example\\@127.0.0.1:" + port + "/http/echo", "URL 格式错误：无法提取主机名"},
      {"/http/echo", "URL 格式错误：无法提取主机名"},
      {"http://", "URL 格式错误：无法提取主机名"},
      {"file:///etc/passwd", "URL 格式错误：无法提取主机名"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(outcome_of({{"url", c.url}, {"apiKey", "k"}}),
              c.message + "; the request was not sent");
  }
  // Schemes other than http and https pass the host check but are never requested.
  for (const std::string scheme : {"gopher", "dict", "ftp"}) {
    const std::string message =
        outcome_of({{"url", scheme + "://127.0.0.1:" + port + "/x"}, {"apiKey", ""}});
    // These fail at a later stage than the host check, hence the other prefix. The word "scheme"
    // shows that the scheme was the cause and not, say, a failed connection.
    EXPECT_TRUE(message.starts_with("请求失败: ")) << message;
    EXPECT_NE(message.find("scheme"), std::string::npos) << message;
  }
  // Checked once after both loops, so it covers the refused hosts and the refused schemes
  // together.
  EXPECT_TRUE(standin.journal().empty());
}

TEST(AllowList, EntriesOneToSixComeFromTheInstallation) {
  const vt::testing::TempDir dir("allow");
  const auto file = dir / "installation.json";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // settings are loaded.
  std::ofstream(file)
      << R"({"proxy_allowed_hosts": ["Api.Example.com", "", "c.example", "d.example", "e.example", "f.example"]})";
  // Has to come before `load()`, which finds the file through this variable. The last argument
  // replaces a value that is already set.
  setenv("VT_INSTALLATION", file.c_str(), 1);
  const auto settings = vt::installation::Settings::load();
  const vt::net::Client client(settings, std::make_shared<vt::secrets::Store>(settings));
  const auto entries = client.allowed_hosts();
  // Configured entries are passed on unchanged, with their capitals and even the empty one, and
  // the two local hosts follow.
  EXPECT_EQ(entries,
            (std::vector<std::string>{"Api.Example.com", "", "c.example", "d.example", "e.example",
                                      "f.example", "localhost", "127.0.0.1"}));
  // "Api.Example.com" admits a lower-case sub-domain, so the case of an entry does not matter when
  // matching.
  EXPECT_TRUE(host_allowed("cdn.api.example.com", entries));
  EXPECT_FALSE(host_allowed("b.example", entries));
  // The environment belongs to the whole process, and the file goes away with `dir`, so a later
  // test must not inherit the variable. The EXPECT checks above do not return early, so a mismatch
  // there still leads here.
  unsetenv("VT_INSTALLATION");
}

}  // namespace
