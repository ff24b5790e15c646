// Serving the application's origin from an embedded asset table: URL normalisation, lookup
// order and fallbacks, media types, decoding, and the perfect-hash layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "context/app_context.hpp"
#include "context/asset_builder.hpp"
#include "context/perfect_hash.hpp"

namespace vt::context {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kOrigin = "app://localhost";

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// The doctype at the front makes the sniffer report text/html whatever path was requested. That is
// why a request for the absent /assets/missing.js is expected back as text/html and not as
// text/javascript.
const std::string kIndex = "<!DOCTYPE html><html><body>skeleton</body></html>";
// The first eight bytes are the PNG signature. They make /assets/pic.bin come back as image/png,
// although a .bin file with no known signature is typed application/octet-stream.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-png";

// "/index.html" has to stay the first element, because TableWithoutIndexAnswers500 removes it with
// erase(files.begin()). The two escaped names are raw UTF-8: EF BF BD is U+FFFD, which a badly
// encoded request decodes to, and C3 A9 is the accented letter requested as %C3%A9.
std::vector<AssetSource> fixture_files() {
  return {
      {"/index.html", bytes_of(kIndex)},
      {"/about.html", bytes_of("<!doctype html><p>about</p>")},
      {"/docs/index.html", bytes_of("<html><p>docs</p></html>")},
      {"/assets/app-core.js", bytes_of("export const core = 1;\n")},
      {"/assets/index.css", bytes_of("@import url(x.css);\nbody{margin:0}")},
      {"/assets/logo.svg", bytes_of("<?xml version=\"1.0\"?><svg></svg>")},
      {"/assets/pic.bin", bytes_of(kPng)},
      {"/assets/data.json", bytes_of("{\"a\":1}")},
      {"/assets/\xEF\xBF\xBD.js", bytes_of("// replacement\n")},
      {"/assets/caf\xC3\xA9.js", bytes_of("// cafe\n")},
  };
}

class AssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    built_ = build_asset_table(fixture_files());
    provider_ = std::make_unique<AssetProvider>(built_.view());
  }
  // Members are destroyed in reverse order of declaration, so provider_ goes before the table
  // whose view it was built from. Keep built_ first.
  BuiltAssetTable built_;
  std::unique_ptr<AssetProvider> provider_;
};

struct ServeCase {
  std::string url;
  std::string body;  // expected body
  std::string type;
};

TEST_F(AssetsTest, UrlToServedEntryAndMediaType) {
  const std::string js = "export const core = 1;\n";
  const ServeCase cases[] = {
      {"app://localhost", kIndex, "text/html"},
      {"app://localhost/", kIndex, "text/html"},
      {"app://localhost/index.html?x=1#top", kIndex, "text/html"},
      {"app://localhost/assets/app-core.js", js, "text/javascript"},
      {"app://localhost/assets\\app-core.js", js, "text/javascript"},
      {"app://localhost/assets//app-core.js", js, "text/javascript"},
      {"app://localhost//assets/./app-core.js", js, "text/javascript"},
      {"app://localhost/assets/app-core.js?v=2#x", js, "text/javascript"},
      {"app://localhost/%61ssets/app-core.js", js, "text/javascript"},
      {"app://localhost/assets/caf%C3%A9.js", "// cafe\n", "text/javascript"},
      // an invalid UTF-8 sequence becomes U+FFFD
      {"app://localhost/assets/%E0%A4.js", "// replacement\n", "text/javascript"},
      {"app://localhost/assets/%ZZ.js", kIndex, "text/html"},
      // fallbacks: path.html, path/index.html, then the skeleton typed from the request path
      {"app://localhost/about", "<!doctype html><p>about</p>", "text/html"},
      {"app://localhost/docs/", "<html><p>docs</p></html>", "text/html"},
      {"app://localhost/assets/missing.js", kIndex, "text/html"},
      {"app://localhost/works", kIndex, "text/html"},
      {"app://localhost/assets/", kIndex, "text/html"},
      {"app://localhost/INDEX.HTML", kIndex, "text/html"},
      {"app://localhost/assets/../index.html", kIndex, "text/html"},
      // a foreign origin gives the empty path
      {"https://evil.example/assets/app-core.js", kIndex, "text/html"},
      // media types
      {"app://localhost/assets/index.css", "@import url(x.css);\nbody{margin:0}", "text/css"},
      {"app://localhost/assets/logo.svg", "<?xml version=\"1.0\"?><svg></svg>", "image/svg+xml"},
      {"app://localhost/assets/pic.bin", kPng, "image/png"},
      {"app://localhost/assets/data.json", "{\"a\":1}", "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const AssetResponse r = provider_->serve(c.url, kOrigin, "app://localhost");
    // Falling back to the skeleton still counts as success. A client cannot tell from the status
    // that the path it asked for does not exist.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(text_of(r.body), c.body);
    EXPECT_EQ(r.content_type, c.type);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Comparing the whole vector fixes the order of the headers and rules out extra ones, so
    // adding a header to a successful answer means changing this line.
    EXPECT_EQ(r.headers, (Headers{{"Access-Control-Allow-Origin", "app://localhost"},
                                  {"Content-Type", c.type}}));
  }
}

TEST_F(AssetsTest, NormalisationSteps) {
  // One slash after the origin is removed and a trailing slash is dropped, while a second leading
  // slash survives: //a gives /a. Decoding works on bytes: %E0%A4 begins a three-byte sequence
  // that the x cuts short, so the pair turns into one U+FFFD and the x is kept. An empty path
  // turns into index.html.
  const std::pair<std::string, std::string> paths[] = {
      {"app://localhost", "index.html"},
      {"app://localhost/a/b/", "a/b"},
      {"app://localhost//a", "/a"},
      {"app://localhost/%E0%A4x", "\xEF\xBF\xBDx"},
      {"app://localhost/%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"app://localhost/%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: two replacements
      {"other://host/a", "index.html"},
  };
  for (const auto& [url, path] : paths) EXPECT_EQ(request_path(url, kOrigin), path) << url;
  // asset_key() turns backslashes into slashes, drops empty and "." segments and puts exactly one
  // slash in front. Input with no segments left, such as "./", gives "/". The ".." segment is
  // passed through, not resolved.
  const std::pair<std::string, std::string> keys[] = {
      {"index.html", "/index.html"},
      {"/a//b/./c", "/a/b/c"},
      {"a\\b", "/a/b"},
      {"a/../b", "/a/../b"},
      {"", "/"},
      {"./", "/"},
  };
  for (const auto& [path, key] : keys) EXPECT_EQ(asset_key(path), key) << path;
}

TEST(AssetFailures, TableWithoutIndexAnswers500) {
  auto files = fixture_files();
  files.erase(files.begin());  // no "/index.html"
  const BuiltAssetTable built = build_asset_table(files);
  const AssetProvider provider(built.view());
  // The message names the normalised request path without a leading slash, not the table key and
  // not the last fallback tried. The bare "/" is therefore reported as index.html.
  const std::pair<std::string, std::string> cases[] = {
      {"app://localhost/assets/missing.js", "asset not found: assets/missing.js"},
      {"app://localhost/", "asset not found: index.html"},
  };
  for (const auto& [url, body] : cases) {
    const AssetResponse r = provider.serve(url, kOrigin, "app://localhost");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(text_of(r.body), body);
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[0].first, "Access-Control-Allow-Origin");
  }
  // entries that are present are still served
  EXPECT_EQ(provider.serve("app://localhost/about", kOrigin, "app://localhost").status, 200);
}

TEST(AssetFailures, BrokenStreamsCountAsAbsent) {
  // Compress first, then damage the streams: a truncated script falls through to the skeleton;
  // a truncated skeleton leaves nothing to serve.
  auto files = fixture_files();
  for (auto& f : files) f.bytes = brotli_compress(f.bytes);
  // Changes the shared files vector in place, so damage adds up: the second table below still
  // carries the three streams broken for the first. A path that matches no entry changes nothing
  // and raises no error, so spell it exactly as in fixture_files().
  auto damage = [&](std::string_view path, auto fn) {
    for (auto& f : files) {
      if (f.path == path) fn(f.bytes);
    }
  };
  // Three ways for a stream to fail: it ends early, it is followed by a stray byte, or it is
  // malformed from its first byte. Each must be treated as if the entry were absent, not served in
  // part.
  damage("/assets/app-core.js", [](auto& b) { b.resize(b.size() / 2); });
  damage("/assets/index.css", [](auto& b) { b.push_back(0x42); });   // bytes after the end
  damage("/about.html", [](auto& b) { b.assign(b.size(), 0xFF); });  // malformed
  {
    // The last argument is true because the bytes are already Brotli streams. Compressing them
    // again would wrap the damage in a valid stream, and the decoder would have nothing to reject.
    const BuiltAssetTable built = build_asset_table(files, kPreferredAssetHashKey, true);
    const AssetProvider provider(built.view());
    for (std::string url : {"assets/app-core.js", "assets/index.css", "about"}) {
      const AssetResponse r = provider.serve("app://localhost/" + url, kOrigin, "app://localhost");
      EXPECT_EQ(r.status, 200) << url;
      EXPECT_EQ(text_of(r.body), kIndex) << url;
      EXPECT_EQ(r.content_type, "text/html") << url;  // the skeleton's bytes are sniffed first
    }
  }
  // One lost byte at the end is enough. With the skeleton undecodable the last fallback is gone
  // too, so /works changes from 200 to 500.
  damage("/index.html", [](auto& b) { b.resize(b.size() - 1); });
  const BuiltAssetTable built = build_asset_table(files, kPreferredAssetHashKey, true);
  const AssetProvider provider(built.view());
  EXPECT_FALSE(provider.get("/index.html").has_value());
  EXPECT_EQ(provider.serve("app://localhost/works", kOrigin, "app://localhost").status, 500);
}

TEST(AssetDecoding, StreamingDecoderRoundTrip) {
  // Larger than several output blocks, and incompressible enough to need them.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data(50'000);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 17 + 'a');
  const auto stream = brotli_compress(data);
  EXPECT_EQ(brotli_decode(stream), data);
  // The result is an optional, so this also separates success with no output from failure: a
  // decoder that returned nullopt here would not compare equal to an empty vector. Zero input
  // bytes, tested last, are a failure, since even empty data compresses to a non-empty stream.
  EXPECT_EQ(brotli_decode(brotli_compress({})), std::vector<std::uint8_t>{});
  auto truncated = stream;
  truncated.pop_back();
  EXPECT_FALSE(brotli_decode(truncated).has_value());
  EXPECT_FALSE(brotli_decode({}).has_value());
}

TEST(MediaType, SnifferThenExtension) {
  struct Case {
    std::string path, bytes, type;
  };
  // Signatures win over the extension: JPEG bytes named photo.js are image/jpeg. The extension
  // settles what the bytes leave open, so the same XML prolog is image/svg+xml for .svg and
  // text/xml for .xml, and a leading HTML comment does not turn a .js file into HTML. The doctype
  // is found behind a byte order mark and spaces, in either case. An extension that is not
  // recognised, or none at all, ends as text/html.
  const Case cases[] = {
      {"logo.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
      {"feed.xml", "<?xml version=\"1.0\"?><rss/>", "text/xml"},
      {"image.bin", kPng, "image/png"},
      {"photo.js", "\xFF\xD8\xFF\xE0rest", "image/jpeg"},
      {"clip.dat", std::string("\0\0\0\x18", 4) + "ftypmp42", "video/mp4"},
      {"page.txt", "\xEF\xBB\xBF  <!DOCTYPE HTML>\n<p>", "text/html"},
      {"module.js", "import x from './y.js';", "text/javascript"},
      {"module.mjs", "export {}", "text/javascript"},
      {"comment.js", "<!-- not html -->\nlet a;", "text/javascript"},
      {"style.css", "@charset \"utf-8\";", "text/css"},
      {"style.less", ".a{}", "text/css"},
      {"data.csv", "a,b\n1,2", "text/csv"},
      {"ld.jsonld", "{}", "application/ld+json"},
      {"icon.ico", std::string("\0\0\1\0", 4), "image/vnd.microsoft.icon"},
      {"notes.txt", "plain words", "text/plain"},
      {"doc.rtf", "{\\rtf1}", "application/rtf"},
      {"blob.bin", "opaque", "application/octet-stream"},
      {"font.woff2", "no signature", "text/html"},
      {"README", "plain words", "text/html"},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> b(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(media_type(c.path, b), c.type) << c.path;
  }
}

TEST(PerfectHash, MatchesTheReferenceLayout) {
  // A table laid out elsewhere with this hash (SipHash-1-3, 128-bit) and these displacements:
  // each path must land on its recorded position.
  const phf::Displacement displacements[] = {{0, 7}, {10, 0}, {1, 0}, {2, 2}};
  const std::pair<std::string_view, std::size_t> placed[] = {
      {"/assets/page-publish-BIWLN05A.js", 0},
      {"/assets/logo-CoSrUYTe.svg", 1},
      {"/assets/page-voice-Ux-xV4nz.js", 2},
      {"/assets/page-settings-Cih_uSju.js", 3},
      {"/assets/index-CJqWRolW.js", 4},
      {"/assets/page-copywriter-CrSOvCA4.js", 5},
      {"/assets/vendor-libs-CtAqs7js.js", 6},
      {"/assets/page-home-BkpYItuA.js", 7},
      {"/assets/page-works-wdRcneVm.js", 8},
      {"/assets/vendor-qrcode-BUu_skwJ.js", 9},
      {"/index.html", 10},
      {"/assets/index-U-TJttjC.css", 11},
      {"/assets/page-avatar-h1yj_JWW.js", 12},
      {"/assets/page-create-work-7eAUb_Sf.js", 13},
      {"/assets/app-core-DACA8BDM.js", 14},
      {"/assets/page-tts-B9WKojE7.js", 16},
      {"/assets/vendor-jq6NmXak.js", 17},
  };
  for (const auto& [path, pos] : placed) {
    EXPECT_EQ(phf::position(path, 0xe207de9eb6020399ULL, displacements, 18), pos) << path;
  }
  EXPECT_EQ(phf::hash_key("/index.html", 0xe207de9eb6020399ULL).g % 4, 1u);
  // With no displacements and size zero there is nothing to reduce modulo, so an empty table must
  // answer with no position instead of dividing by zero.
  EXPECT_FALSE(phf::position("/index.html", 1, {}, 0).has_value());
}

// A perfect hash is collision-free just for the keys it was built from; another key can still land
// on an occupied position. The lookup therefore has to compare the stored path. Each file holds
// its own path as content, so an answer from the wrong entry would show up in the bytes.
TEST(PerfectHash, AbsentKeysAreNeverAnsweredWithAnotherFile) {
  std::vector<AssetSource> files;
  std::set<std::string> stored;
  for (int i = 0; i < 40; ++i) {
    const std::string path = "/assets/file-" + std::to_string(i) + ".js";
    files.push_back({path, bytes_of(path)});
    stored.insert(path);
  }
  const BuiltAssetTable built = build_asset_table(files);
  const AssetProvider provider(built.view());
  for (const auto& path : stored) EXPECT_EQ(provider.get(path), bytes_of(path)) << path;
  std::mt19937 rng(11);
  for (int i = 0; i < 2000; ++i) {
    // Numbers run from 0 to 399 and 0 to 39 are stored, so roughly one probe in ten should hit and
    // both outcomes are exercised.
    const std::string probe = "/assets/file-" + std::to_string(rng() % 400) + ".js";
    const auto got = provider.get(probe);
    EXPECT_EQ(got.has_value(), stored.contains(probe)) << probe;
    if (got) {
      EXPECT_EQ(*got, bytes_of(probe));
    }
  }
}

// The table compiled into the program holds every file of web/, each decoding to the file's
// exact bytes, and no script or stylesheet is typed as HTML.
TEST(CompiledTable, HoldsEveryWebFile) {
  // Goes up from tests/native/assets_test.cpp to the project root. The path is fixed at compile
  // time, so the source tree must still be there when the test runs.
  const fs::path web = fs::path(__FILE__).parent_path().parent_path().parent_path() / "web";
  ASSERT_TRUE(fs::exists(web / "index.html"));
  const AssetProvider provider(embedded_asset_table());
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(web)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // generic_string() uses forward slashes on every platform, which is how the table's keys are
    // written.
    const std::string key = "/" + fs::relative(entry.path(), web).generic_string();
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> expected((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
    const auto got = provider.get(key);
    ASSERT_TRUE(got.has_value()) << key << " (rebuild after changing web/?)";
    EXPECT_EQ(*got, expected) << key;
    const AssetResponse r = provider.serve(std::string(kOrigin) + key, kOrigin, "app://localhost");
    // media_type() types unrecognised extensions as text/html, so adding a file to web/ with such
    // an extension and no known signature fails here until its type is added.
    if (!key.ends_with(".html")) {
      EXPECT_NE(r.content_type, "text/html") << key;
    }
    if (key.ends_with(".js")) {
      EXPECT_EQ(r.content_type, "text/javascript") << key;
    }
    if (key.ends_with(".css")) {
      EXPECT_EQ(r.content_type, "text/css") << key;
    }
  }
  // Every file on disk was found above, so equal counts also rule out entries left over from files
  // that have been deleted.
  EXPECT_EQ(provider.table().entries.size(), files);
  for (std::size_t i = 0; i < provider.table().entries.size(); ++i) {
    const auto& e = provider.table().entries[i];
    // Each entry must sit at the index its own path hashes to, using the key and displacements
    // stored in the table. An entry out of place could not be found by lookup.
    EXPECT_EQ(phf::position(e.path, provider.table().key, provider.table().displacements, files),
              i);
  }
}

}  // namespace
}  // namespace vt::context
