#include "shell/download_name.hpp"

#include "base/text.hpp"

namespace vt::shell {
namespace {

// An extension longer than this is not kept apart when a long name is cut.
constexpr std::size_t kMaxKeptExtension = 16;
constexpr int kMaxNumber = 9999;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the UTF-8 sequence that starts with `lead` (the text is well-formed).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

char32_t code_point(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return lead;
  char32_t value = lead & (0x7F >> character.size());
  for (std::size_t i = 1; i < character.size(); ++i) {
    value = (value << 6) | (static_cast<unsigned char>(character[i]) & 0x3F);
  }
  return value;
}

// Characters a file name never keeps: controls (C0 with NUL, DEL, C1) and the bidirectional
// formatting characters, which make a name read otherwise than it is ("rlo\u202Egpj.exe").
bool is_dropped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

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
  for (std::size_t i = 0; i < base.size();) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(base[i]));
    const std::string_view character = base.substr(i, length);
    i += character.size();
    if (!is_dropped(code_point(character))) kept += character;
  }

  // A name that starts with a dot would be a hidden file (a start-up file when the folder is
  // the home folder): the dots go, with any white space between them.
  std::string_view name = text::trim(kept);
  while (!name.empty() && name.front() == '.') name = text::trim(name.substr(1));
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
