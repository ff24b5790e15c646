// Parsers of the context's constants: semantic versions, URLs and glob patterns. Also compiled
// into the build-time generator, which validates config/ with them.
#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

#include "context/app_context.hpp"

namespace vt::context {
namespace {

// An empty string isn't a number, hence the first test; all_of alone would return true for it. The
// plain range check keeps the result independent of the locale.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The cast matters: std::isalnum has undefined behaviour for a negative char, which bytes from
// 0x80 up can be.
bool is_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// Checks for an empty string, foreign characters, a leading zero and overflow, in that order, and
// names the field through `what`. "0" passes, while "01" is rejected.
std::uint64_t parse_number(std::string_view s, const char* what) {
  if (s.empty()) throw std::invalid_argument(std::string("empty string, expected a ") + what);
  if (!is_digits(s)) {
    throw std::invalid_argument(std::string("unexpected character in ") + what + " \"" +
                                std::string(s) + "\"");
  }
  if (s.size() > 1 && s[0] == '0') {
    throw std::invalid_argument(std::string("invalid leading zero in ") + what);
  }
  std::uint64_t v = 0;
  for (char c : s) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + digit against the maximum without computing it, since the sum itself would
    // wrap. At v = 1844674407370955161 the digit 5 still fits and gives exactly UINT64_MAX; with 6
    // the bound drops to 1844674407370955160 and the value is refused.
    if (v > (UINT64_MAX - digit) / 10) {
      throw std::invalid_argument(std::string("value of ") + what + " exceeds u64::MAX");
    }
    v = v * 10 + digit;
  }
  return v;
}

// Checks a dot-separated list of identifiers and throws on the first bad one. With numeric_rules
// set, purely numeric parts may not have a leading zero: "1.0.0-01" fails, but "1.0.0+01" passes
// because build metadata is checked without that rule.
void check_identifiers(std::string_view s, const char* what, bool numeric_rules) {
  if (s.empty()) throw std::invalid_argument(std::string("empty identifier segment in ") + what);
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view part =
        s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    // Catches leading, trailing and doubled dots. For "a." the last start equals the length, which
    // substr allows, and the part comes out empty.
    if (part.empty()) {
      throw std::invalid_argument(std::string("empty identifier segment in ") + what);
    }
    if (!std::all_of(part.begin(), part.end(), is_ident_char)) {
      throw std::invalid_argument(std::string("unexpected character in ") + what);
    }
    if (numeric_rules && is_digits(part) && part.size() > 1 && part[0] == '0') {
      throw std::invalid_argument(std::string("invalid leading zero in ") + what + " identifier");
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
}

// Compares two pre-release strings part by part until a pair differs or one list ends. Both must
// have passed check_identifiers, as the numeric comparison relies on there being no leading zeros.
int compare_identifiers(const std::string& a, const std::string& b) {
  // empty pre-release ranks above any pre-release
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  std::size_t i = 0, j = 0;
  while (true) {
    // find gives npos when no dot is left; min turns that into the end of the string, so the last
    // part needs no special case.
    const std::size_t ea = std::min(a.find('.', i), a.size());
    const std::size_t eb = std::min(b.find('.', j), b.size());
    const std::string_view pa(a.data() + i, ea - i), pb(b.data() + j, eb - j);
    const bool na = is_digits(pa), nb = is_digits(pb);
    int c = 0;
    if (na && nb) {
      // Without leading zeros the longer number is the larger one, and equal lengths compare like
      // text. So "9" ranks below "10", and numbers too long for 64 bits work as well.
      c = pa.size() != pb.size() ? (pa.size() < pb.size() ? -1 : 1) : pa.compare(pb);
    } else if (na != nb) {
      // A numeric part ranks below one with letters or hyphens: "1" comes before "alpha".
      c = na ? -1 : 1;
    } else {
      c = pa.compare(pb);
    }
    if (c != 0) return c < 0 ? -1 : 1;
    const bool end_a = ea >= a.size(), end_b = eb >= b.size();
    // All parts so far were equal, so the shorter list ranks lower: "alpha" comes before
    // "alpha.1".
    if (end_a || end_b) return end_a == end_b ? 0 : (end_a ? -1 : 1);
    i = ea + 1;
    j = eb + 1;
  }
}

}  // namespace

SemVer parse_semver(std::string_view text) {
  if (text.empty()) throw std::invalid_argument("empty string, expected a semver version");
  SemVer v;
  std::string_view rest = text;
  // The '+' must be split off before the '-' is looked for, because build metadata may contain
  // hyphens. In "1.0.0+a-b" the other order would cut inside the metadata and leave "1.0.0+a" as
  // the numbers.
  const std::size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    check_identifiers(v.build, "build metadata", false);
    rest = rest.substr(0, plus);
  }
  // The first hyphen starts the pre-release, and later ones belong to it: "1.2.3-rc-1" gives
  // "rc-1".
  const std::size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    check_identifiers(v.pre, "pre-release identifier", true);
    rest = rest.substr(0, dash);
  }
  const std::size_t d1 = rest.find('.');
  const std::size_t d2 = d1 == std::string_view::npos ? d1 : rest.find('.', d1 + 1);
  if (d1 == std::string_view::npos || d2 == std::string_view::npos ||
      rest.find('.', d2 + 1) != std::string_view::npos) {
    throw std::invalid_argument(
        "unexpected end of input while parsing version: expected "
        "major.minor.patch");
  }
  v.major = parse_number(rest.substr(0, d1), "major version number");
  v.minor = parse_number(rest.substr(d1 + 1, d2 - d1 - 1), "minor version number");
  v.patch = parse_number(rest.substr(d2 + 1), "patch version number");
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return compare_identifiers(a.pre, b.pre);
}

Url parse_url(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Spaces and control characters are refused anywhere, also at the ends, where they aren't
    // trimmed. Bytes from 0x80 up pass this test.
    if (u <= 0x20 || u == 0x7f) throw std::invalid_argument("invalid character in URL");
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    throw std::invalid_argument("relative URL without a base");
  }
  Url url;
  // A scheme starts with a letter; digits, '+', '-' and '.' may follow. It is stored in lower
  // case, which the comparisons for `special` below depend on.
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
                    (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' ||
                               c == '-' || c == '.'));
    if (!ok) throw std::invalid_argument("relative URL without a base");
    url.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  std::string_view rest = text.substr(colon + 1);
  // The fragment goes first because a '?' after '#' belongs to it: "?b#c?d" has the query "b" and
  // the fragment "c?d".
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const std::size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  const bool special = url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" ||
                       url.scheme == "wss" || url.scheme == "ftp";
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    url.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
    // Anything up to the last '@' is dropped, since Url has no field for user information. Left
    // in, it would end up in the host.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // An IPv6 address contains colons itself, so a port is looked for only behind the bracket.
    // "[::1]:8080" gives the host "[::1]", brackets included, and leaves ":8080".
    if (authority.starts_with('[')) {
      const std::size_t close = authority.find(']');
      if (close == std::string_view::npos) throw std::invalid_argument("invalid IPv6 address");
      host = authority.substr(0, close + 1);
      authority.remove_prefix(close + 1);
      if (!authority.empty() && authority[0] != ':') {
        throw std::invalid_argument("invalid IPv6 address");
      }
    } else {
      // From here on `authority` is either empty or starts with the port's colon, as in the
      // bracketed case.
      const std::size_t pc = authority.rfind(':');
      host = authority.substr(0, pc);
      authority = pc == std::string_view::npos ? std::string_view() : authority.substr(pc);
    }
    if (!authority.empty()) {  // ":port"
      const std::string_view port = authority.substr(1);
      // A bare colon, as in "host:", is accepted and leaves the port at -1.
      if (!port.empty()) {
        // The length is tested before the conversion, so std::stoul gets at most five digits and
        // can't go out of range. "65536" then fails on its value, and "000080" on its length.
        if (!is_digits(port) || port.size() > 5 || std::stoul(std::string(port)) > 65535) {
          throw std::invalid_argument("invalid port number");
        }
        url.port = static_cast<int>(std::stoul(std::string(port)));
      }
    }
    for (char c : host) {
      if (c == '<' || c == '>' || c == '\\' || c == '^' || c == '|' || c == '%' || c == '"') {
        throw std::invalid_argument("invalid domain character");
      }
    }
    if (host.empty() && special) throw std::invalid_argument("empty host");
    std::transform(host.begin(), host.end(), std::back_inserter(url.host), [](char c) {
      return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    if (special && url.path.empty()) url.path = "/";
  } else {
    // The special schemes need "//". For others, such as "mailto:", the remaining text becomes the
    // path as it is.
    if (special) throw std::invalid_argument("empty host");
    url.path = std::string(rest);
  }
  return url;
}

// Compiles the pattern into tokens once, so that matches() needn't parse it again. Syntax errors
// throw std::invalid_argument with the position where the faulty element starts.
GlobPattern::GlobPattern(std::string_view pattern) : text_(pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '?') {
      tokens_.push_back(make_token(Token::kAnyChar));
    } else if (c == '*') {
      while (i + 1 < pattern.size() && pattern[i + 1] == '*') ++i;  // "**" is a run as well
      // A run of stars becomes a single token, as further ones would match nothing new.
      tokens_.push_back(make_token(Token::kAnyRun));
    } else if (c == '[') {
      Token t = make_token(Token::kClass);
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
        t.negated = true;
        ++j;
      }
      // A ']' directly after the opening or the negation sign is a member, not the end: "[]a]"
      // matches ']' or 'a', and "[]" counts as unclosed.
      bool first = true;
      bool closed = false;
      while (j < pattern.size()) {
        char lo = pattern[j];
        if (lo == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        char hi = lo;
        // A hyphen makes a range only with a character other than ']' after it. "[a-c]" is one
        // range, while "[a-]" holds 'a' and '-' as two single members.
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          hi = pattern[j + 2];
          if (hi < lo) {
            throw std::invalid_argument("Pattern syntax error near position " + std::to_string(i) +
                                        ": invalid range pattern");
          }
          j += 2;
        }
        t.ranges.emplace_back(lo, hi);
        ++j;
      }
      if (!closed) {
        throw std::invalid_argument("Pattern syntax error near position " + std::to_string(i) +
                                    ": invalid range pattern");
      }
      tokens_.push_back(std::move(t));
      // Stops on the closing bracket; the loop's own increment then steps past it.
      i = j;
    } else if (c == ']') {
      throw std::invalid_argument("Pattern syntax error near position " + std::to_string(i) +
                                  ": unmatched \"]\"");
    } else {
      Token t = make_token(Token::kLiteral);
      t.literal = c;
      tokens_.push_back(std::move(t));
    }
  }
}

// The whole text must match, not just a part of it. An empty text matches only a pattern that is
// empty or made of stars.
bool GlobPattern::matches(std::string_view text) const {
  // Iterative wildcard matching with one backtrack point per "*".
  std::size_t ti = 0, pi = 0;
  std::size_t star_p = std::string::npos, star_t = 0;
  auto one = [&](const Token& tok, char ch) {
    switch (tok.kind) {
      case Token::kLiteral:
        return tok.literal == ch;
      case Token::kAnyChar:
        return true;
      case Token::kClass: {
        bool in = false;
        for (auto [lo, hi] : tok.ranges) in = in || (ch >= lo && ch <= hi);
        return in != tok.negated;
      }
      case Token::kAnyRun:
        return false;
    }
    return false;
  };
  while (ti < text.size()) {
    if (pi < tokens_.size() && tokens_[pi].kind == Token::kAnyRun) {
      // The star first matches nothing. Its token and text position are kept so that it can grow
      // later.
      star_p = pi++;
      star_t = ti;
    } else if (pi < tokens_.size() && one(tokens_[pi], text[ti])) {
      ++pi;
      ++ti;
    } else if (star_p != std::string::npos) {
      // On a mismatch the latest star takes one more character and matching resumes behind it. For
      // "a*b" and "acbb" it grows over "c", matches the first 'b', finds text left over, grows
      // over that 'b' and succeeds with the last. Earlier stars needn't be retried, as the latest
      // can absorb whatever they would have.
      pi = star_p + 1;
      ti = ++star_t;
    } else {
      return false;
    }
  }
  while (pi < tokens_.size() && tokens_[pi].kind == Token::kAnyRun) ++pi;
  // Tokens left over here still need a character, so "ab?" doesn't match "ab".
  return pi == tokens_.size();
}

}  // namespace vt::context
