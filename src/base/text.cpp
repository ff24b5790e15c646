/*
 * Checks, repairs, splits and escapes text held as bytes. sequence_length is the one judge of
 * UTF-8: is_utf8 and the lossy decoder step through the text by its result, and so does
 * each_code_point, which feeds trim and split_whitespace. The JSON, line, hexadecimal and log
 * helpers work on single bytes without decoding. Functions that return string views point into the
 * caller's text, which must outlive them.
 */
#include "base/text.hpp"

#include <cstdint>

namespace vt::text {
namespace {

// Length of the well-formed sequence starting at s[i], or 0 with `bad` set to the length of
// the maximal ill-formed prefix (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  // The narrowed ranges below shut out overlong forms after 0xE0 and 0xF0, surrogates after 0xED
  // (ED 9F BF is U+D7FF, the last before them) and values over U+10FFFF after 0xF4.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they end in the last branch with
  // stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte stays out of the count because it may start a character: in E2 41 only
      // E2 is bad, and 41 is then read as A.
      bad = k;
      return 0;
    }
  }
  return need;
}

// Decodes the code point of a well-formed sequence of length n at s[i].
std::uint32_t code_point(std::string_view s, std::size_t i, std::size_t n) {
  const auto b = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k]));
  };
  switch (n) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Takes code points, not bytes: 0x85 and 0xA0 also occur as continuation bytes, so testing raw
// bytes would break characters apart.
bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Iterates the code points of a well-formed UTF-8 text (ill-formed bytes count as one
// non-space unit each).
template <typename Visit>
void each_code_point(std::string_view s, Visit visit) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(s, i, bad);
    if (n == 0) {
      // U+FFFD is not white space, so trimming and splitting keep ill-formed bytes.
      visit(i, bad, std::uint32_t{0xFFFD});
      i += bad;
    } else {
      visit(i, n, code_point(s, i, n));
      i += n;
    }
  }
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string decode_lossy(std::string&& bytes) {
  if (is_utf8(bytes)) return std::move(bytes);
  return decode_lossy(std::string_view(bytes));
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t plain = 0;  // the start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Plain runs are copied whole: in a"b the quote at 1 copies a and sets plain to 2, and the
    // append after the loop copies b.
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(text, plain, text.size() - plain);
  out += '"';
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(bytes, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    // The test end > start keeps an empty line from looking at a byte before its own start.
    if (end > start && text[end - 1] == '\r') --end;
    out.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return out;
}

std::string_view trim(std::string_view text) {
  // While first equals text.size(), only white space has been seen. For " a b " first becomes 1
  // and last 4, giving "a b".
  std::size_t first = text.size(), last = 0;  // [first, last) of the non-space part
  each_code_point(text, [&](std::size_t at, std::size_t n, std::uint32_t c) {
    if (is_white_space(c)) return;
    if (first == text.size()) first = at;
    last = at + n;
  });
  if (first == text.size()) return {};
  return text.substr(first, last - first);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> out;
  // npos means no piece is open; one still open when the text ends is added after the loop.
  std::size_t piece = std::string_view::npos;
  each_code_point(text, [&](std::size_t at, std::size_t, std::uint32_t c) {
    if (is_white_space(c)) {
      if (piece != std::string_view::npos) out.push_back(text.substr(piece, at - piece));
      piece = std::string_view::npos;
    } else if (piece == std::string_view::npos) {
      piece = at;
    }
  });
  if (piece != std::string_view::npos) out.push_back(text.substr(piece));
  return out;
}

}  // namespace vt::text

namespace vt::text {

namespace {
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte left out, and while it is a continuation byte the cut lies inside
  // a character. With 61 C3 A9 and a limit of 2, end moves back to 1.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, since a negative char shifted right would index before the table.
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
  }
  return out;
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\0') {
      out += "\\0";
    } else if (b < 0x20 || b == 0x7f) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}

std::string one_line(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return one_line(text);
  // The cut comes before escaping, so the limit counts bytes of the given text and the escaped
  // line can be longer.
  return one_line(utf8_prefix(text, max_bytes)) + "…[cut, " + std::to_string(text.size()) +
         " bytes]";
}

}  // namespace vt::text
