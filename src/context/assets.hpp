// The web application compiled into the program: the asset table, its decoding and the
// provider that answers requests of the application's origin.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::context {

struct EmbeddedAsset {
  std::string_view path;               // "/index.html", "/assets/..."
  std::span<const std::uint8_t> data;  // one complete Brotli stream
};

struct EmbeddedAssetTable {
  std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::span<const EmbeddedAsset> entries;  // in perfect-hash order
  std::uint64_t key = 0;
};

// The table compiled into this program.
EmbeddedAssetTable embedded_asset_table();

// An answer of the application's origin, as plain data.
struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // includes Content-Type
  std::vector<std::uint8_t> body;
};

// Decodes one complete Brotli stream with the streaming decoder (4,096-byte output blocks).
// Nothing when the stream is truncated, malformed or followed by further bytes.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

// The media type of a served file, from its leading bytes and its (normalised) path.
std::string media_type(std::string_view path, std::span<const std::uint8_t> bytes);

// The leading-byte recogniser alone: a type, or nothing when no signature matches.
std::optional<std::string> sniff_media_type(std::span<const std::uint8_t> bytes);

// Steps of turning a request URL into a lookup path (exposed for tests and diagnostics).
// The path of a request URL after cutting the query/fragment, removing the origin, one trailing
// "/", percent-decoding and the empty-path default ("index.html").
std::string request_path(std::string_view url, std::string_view origin);
// The lookup key for a path: "/" joined segments, empty and "." segments dropped.
std::string asset_key(std::string_view path);

class AssetProvider {
 public:
  explicit AssetProvider(EmbeddedAssetTable table);
  // A set-up hook; nothing to do for a compiled-in table.
  void setup() const {}
  // Decompressed bytes of an entry, or nothing when absent or undecodable.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // Every entry's path and compressed bytes, in table order.
  const EmbeddedAssetTable& table() const { return table_; }
  // Content-security-policy hashes of an HTML file: none in this application.
  std::vector<std::string> csp_hashes(std::string_view /*key*/) const { return {}; }
  // Serves a request URL of the application's origin (e.g. "app://localhost/assets/x.js"),
  // with Access-Control-Allow-Origin set to `window_origin`.
  AssetResponse serve(std::string_view url, std::string_view origin,
                      std::string_view window_origin) const;

 private:
  EmbeddedAssetTable table_;
};

}  // namespace vt::context
