// The AssetProvider: serving the application's origin from the compiled-in asset table.
#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "base/text.hpp"
#include "context/assets.hpp"
#include "context/perfect_hash.hpp"

namespace vt::context {
namespace {

constexpr std::size_t kDecodeBlock = 4096;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes %XX escapes, keeping a malformed one as it stands. The bytes are gathered first and
// decoded as text only at the end, because one character can span several escapes, as in %C3%A9.
std::string percent_decode_lossy(std::string_view in) {
  std::string raw;
  raw.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both digits must exist before they are read: a final "%4" is copied literally, while "%20"
    // gives 2 * 16 + 0 = 32, a space.
    if (in[i] == '%' && i + 2 < in.size()) {
      const int h = hex_value(in[i + 1]), l = hex_value(in[i + 2]);
      if (h >= 0 && l >= 0) {
        raw.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    raw.push_back(in[i]);
  }
  return text::decode_lossy(raw);
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, which a plain char above 0x7F
    // may be, hence the casts.
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

bool has_prefix(std::span<const std::uint8_t> b, std::string_view sig, std::size_t at = 0) {
  // Checked before memcmp so that short input is never read past its end; "WEBP" at offset 8 needs
  // at least 12 bytes.
  if (b.size() < at + sig.size()) return false;
  return std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

std::string_view extension_type(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  // Without a dot the whole path is compared as the extension, so "about" matches no row and falls
  // through to text/html. The comparison is case-sensitive, so "JS" does the same.
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row kTable[] = {
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (const auto& row : kTable) {
    if (row.ext == ext) return row.type;
  }
  return "text/html";
}

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::array<std::uint8_t, kDecodeBlock> block;
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  while (true) {
    std::uint8_t* next_out = block.data();
    std::size_t avail_out = block.size();
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                                &avail_out, &next_out, nullptr);
    // Output is collected before the result is examined, because the call that reports success can
    // also deliver the last bytes.
    out.insert(out.end(), block.data(), next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return std::nullopt;  // bytes after the end of the stream
      return out;
    }
    // The next round gets a fresh output block, while next_in and avail_in keep their place in the
    // stream.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // truncated (needs more input) or malformed
  }
}

std::optional<std::string> sniff_media_type(std::span<const std::uint8_t> b) {
  struct Sig {
    std::string_view bytes;
    std::size_t at;
    std::string_view type;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length of signatures that contain NUL bytes. Built from a plain C
  // string, the icon signature would be empty and match every input.
  static constexpr Sig kSignatures[] = {
      {"\x89PNG\r\n\x1a\n"sv, 0, "image/png"},
      {"\xFF\xD8\xFF"sv, 0, "image/jpeg"},
      {"GIF87a"sv, 0, "image/gif"},
      {"GIF89a"sv, 0, "image/gif"},
      {"WEBP"sv, 8, "image/webp"},
      {"WAVE"sv, 8, "audio/wav"},
      {"\x00\x00\x01\x00"sv, 0, "image/vnd.microsoft.icon"},
      {"wOFF"sv, 0, "font/woff"},
      {"wOF2"sv, 0, "font/woff2"},
      {"ID3"sv, 0, "audio/mpeg"},
      {"ftyp"sv, 4, "video/mp4"},
      {"OggS"sv, 0, "audio/ogg"},
      {"\x1A\x45\xDF\xA3"sv, 0, "video/webm"},
      {"%PDF-"sv, 0, "application/pdf"},
      {"PK\x03\x04"sv, 0, "application/zip"},
      {"\x1F\x8B"sv, 0, "application/gzip"},
      {"\0asm"sv, 0, "application/wasm"},
  };
  for (const auto& sig : kSignatures) {
    // The entries at offset 8 are RIFF subtypes: "RIFF" must fill bytes 0 to 3 and the subtype
    // bytes 8 to 11. The size field between them is not examined. A new signature at offset 8
    // would inherit this condition.
    if ((sig.at == 8 && !has_prefix(b, "RIFF")) || !has_prefix(b, sig.bytes, sig.at)) continue;
    return std::string(sig.type);
  }
  // Markup: after an optional byte-order mark and white space.
  std::size_t i = has_prefix(b, "\xEF\xBB\xBF") ? 3 : 0;
  while (i < b.size() &&
         (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || b[i] == '\f')) {
    ++i;
  }
  const std::string_view text(reinterpret_cast<const char*>(b.data()) + i, b.size() - i);
  for (std::string_view tag : {"<!DOCTYPE html", "<html", "<head", "<body"}) {
    // The tag name must be followed by a space, a line break, a tab or ">", so "<header>" is not
    // taken for "<head". Input that ends right after the tag name does not count as HTML.
    if (starts_with_ci(text, tag) && text.size() > tag.size()) {
      const char next = text[tag.size()];
      if (next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r') {
        return std::string("text/html");
      }
    }
  }
  if (text.starts_with("<?xml")) return std::string("text/xml");
  return std::nullopt;
}

std::string media_type(std::string_view path, std::span<const std::uint8_t> bytes) {
  // SVG is typed by its extension alone, since the recogniser would report text/xml for a file
  // that opens with an XML declaration. For other paths the content wins over the name: bytes
  // starting with "%PDF-" give application/pdf even under a .txt path.
  if (!path.ends_with(".svg")) {
    if (auto sniffed = sniff_media_type(bytes); sniffed && *sniffed != "text/plain") {
      return *sniffed;
    }
  }
  return std::string(extension_type(path));
}

std::string request_path(std::string_view url, std::string_view origin) {
  // The cut comes before percent-decoding, so an escaped %3F or %23 stays part of the path instead
  // of starting a query or fragment.
  const std::size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  std::string_view path;
  if (url.starts_with(origin)) path = url.substr(origin.size());
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

// Backslashes separate segments as well, so "assets\\.//x.js" becomes "/assets/x.js". A ".."
// segment is kept as ordinary text and not resolved; it can only match a table path that contains
// it literally. An empty path gives "/".
std::string asset_key(std::string_view path) {
  std::string key = "/";
  std::size_t start = 0;
  while (start <= path.size()) {
    // When no separator is left, find_first_of returns npos; the clamp turns that into the end of
    // the path, and start then passes size() and ends the loop.
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      if (key.size() > 1) key.push_back('/');
      key.append(segment);
    }
    start = end + 1;
  }
  return key;
}

AssetProvider::AssetProvider(EmbeddedAssetTable table) : table_(table) {}

std::optional<std::vector<std::uint8_t>> AssetProvider::get(std::string_view key) const {
  // The key and displacements must come from the same layout as the entries, or existing paths
  // hash to the wrong slots.
  const auto pos = phf::position(key, table_.key, table_.displacements, table_.entries.size());
  if (!pos) return std::nullopt;
  const EmbeddedAsset& entry = table_.entries[*pos];
  if (entry.path != key) return std::nullopt;  // exact bytes: another path's slot
  return brotli_decode(entry.data);
}

AssetResponse AssetProvider::serve(std::string_view url, std::string_view origin,
                                   std::string_view window_origin) const {
  const std::string path = request_path(url, origin);
  // For "about" the keys tried are "/about", "/about.html", "/about/index.html" and "/index.html".
  // The last one lets a path that exists only as a route inside the application still receive the
  // main page.
  const std::string candidates[] = {asset_key(path), asset_key(path + ".html"),
                                    asset_key(path + "/index.html"), "/index.html"};
  AssetResponse answer;
  for (const auto& key : candidates) {
    auto bytes = get(key);
    if (!bytes) {
      g_debug("asset %s not found, trying the next fallback", key.c_str());
      continue;
    }
    // The test is on the key that was found, not on the requested path, so a page reached through
    // a fallback is also re-encoded as text. This precedes media_type, which must see the bytes
    // that are sent.
    if (key.ends_with(".html")) {
      const std::string html = text::decode_lossy(
          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      bytes->assign(html.begin(), html.end());
    }
    answer.status = 200;
    // The type is derived from the requested path, not the fallback key. If "/index.html" answers
    // for a missing "x.js", its leading "<!DOCTYPE html>" still gives text/html; the js extension
    // would count only if no signature matched.
    answer.content_type = media_type(path, *bytes);
    answer.body = std::move(*bytes);
    answer.headers = {{"Access-Control-Allow-Origin", std::string(window_origin)},
                      {"Content-Type", answer.content_type}};
    return answer;
  }
  // Reached only when "/index.html" itself is absent or does not decode, since it is the last
  // candidate for every request.
  g_warning("asset not found: %s", path.c_str());
  answer.status = 500;
  answer.content_type = "text/plain";
  answer.headers = {{"Access-Control-Allow-Origin", std::string(window_origin)},
                    {"Content-Type", answer.content_type}};
  const std::string body = "asset not found: " + path;
  answer.body.assign(body.begin(), body.end());
  return answer;
}

}  // namespace vt::context
