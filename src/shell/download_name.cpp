#include "shell/download_name.hpp"

#include "base/text.hpp"

namespace vt::shell {
namespace {

// An extension longer than this is not kept apart when a long name is cut.
constexpr std::size_t kMaxKeptExtension = 16;
constexpr int kMaxNumber = 9999;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Position of the "." that starts the extension, or npos.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
    return std::string_view::npos;
  }
  return dot;
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
  return text.substr(0, end);
}

}  // namespace

std::string download_base_name(std::string_view suggested) {
  const std::string valid = text::decode_lossy(suggested);
  std::string_view base = valid;
  const std::size_t slash = base.find_last_of("/\\");
  if (slash != std::string_view::npos) base.remove_prefix(slash + 1);

  std::string kept;
  kept.reserve(base.size());
  for (std::size_t i = 0; i < base.size(); ++i) {
    const auto c = static_cast<unsigned char>(base[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // C1 controls, U+0080..U+009F, are 0xC2 0x80..0x9F in UTF-8.
    if (c == 0xC2 && i + 1 < base.size() && static_cast<unsigned char>(base[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    kept += static_cast<char>(c);
  }

  std::string_view name = text::trim(kept);
  std::string out;
  if (name.size() > kMaxDownloadNameBytes) {
    const std::size_t dot = extension_start(name);
    std::string_view ext;
    if (dot != std::string_view::npos && name.size() - dot <= kMaxKeptExtension) {
      ext = name.substr(dot);
    }
    std::string_view stem = name.substr(0, name.size() - ext.size());
    out = std::string(text::trim(cut(stem, kMaxDownloadNameBytes - ext.size()))) + std::string(ext);
  } else {
    out = std::string(name);
  }
  if (out.empty() || out == "." || out == "..") return std::string(kFallbackDownloadName);
  return out;
}

std::optional<std::string> claim_unique_name(const std::string& name,
                                             const std::function<bool(const std::string&)>& claim) {
  if (claim(name)) return name;
  const std::size_t dot = extension_start(name);
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int n = 1; n <= kMaxNumber; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    if (claim(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace vt::shell
