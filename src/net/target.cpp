#include "net/target.hpp"

#include <arpa/inet.h>

#include <mutex>

namespace vt::net {
namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> get_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  CurlText owned(raw);
  return std::string(raw);
}

// Fills scheme, host, port and text from a parsed URL; lower-cases the host in place.
std::optional<Target> finish(CurlUrl url) {
  Target t;
  auto scheme = get_part(url.get(), CURLUPART_SCHEME);
  auto host = get_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  t.scheme = lower_ascii(*scheme);
  t.host = lower_ascii(*host);
  if (t.host != *host && curl_url_set(url.get(), CURLUPART_HOST, t.host.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  if (auto port = get_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    try {
      t.port = std::stol(*port);
    } catch (...) {
      t.port = 0;
    }
  }
  auto text = get_part(url.get(), CURLUPART_URL);
  if (!text) return std::nullopt;
  t.text = *text;
  t.url = std::move(url);
  return t;
}

// A backslash in the authority is read by curl as part of the user information or the host, and
// by a browser's URL parser as the end of the host ("http://evil.example\\@127.0.0.1/" is host
// 127.0.0.1 to one and evil.example to the other). Such a URL is refused, so that the page and
// the proxy never disagree about which host a URL names. The authority begins after the scheme's
// colon (if any) and a run of at least two slashes or backslashes, and ends at "/", "?" or "#".
bool backslash_in_authority(std::string_view url) {
  std::size_t at = 0;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!url.empty() && alpha(url[0])) {
    std::size_t i = 1;
    while (i < url.size() && (alpha(url[i]) || (url[i] >= '0' && url[i] <= '9') || url[i] == '+' ||
                              url[i] == '-' || url[i] == '.'))
      ++i;
    if (i < url.size() && url[i] == ':') at = i + 1;
  }
  std::size_t slashes = at;
  while (slashes < url.size() && (url[slashes] == '/' || url[slashes] == '\\')) ++slashes;
  if (slashes - at < 2) return false;  // no authority
  const std::string_view run = url.substr(at, slashes - at);
  if (run.find('\\') != std::string_view::npos) return true;
  const std::string_view authority =
      url.substr(slashes, url.find_first_of("/?#", slashes) - slashes);
  return authority.find('\\') != std::string_view::npos;
}

// Like a browser, the parser percent-encodes blanks and non-ASCII bytes in the path and query
// instead of refusing the URL; the host is never touched by that.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

}  // namespace

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<Target> parse_target(std::string_view url) {
  // A NUL would end the text curl sees early: the checked URL and the logged one would differ.
  if (url.find('\0') != std::string_view::npos || backslash_in_authority(url)) return std::nullopt;
  CurlUrl handle(curl_url());
  if (!handle) return std::nullopt;
  std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), kParseFlags) != CURLUE_OK)
    return std::nullopt;
  return finish(std::move(handle));
}

std::optional<Target> resolve_redirect(const Target& from, std::string_view location) {
  if (location.find('\0') != std::string_view::npos || backslash_in_authority(location))
    return std::nullopt;
  CurlUrl handle(curl_url_dup(from.url.get()));
  if (!handle) return std::nullopt;
  std::string text(location);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), kParseFlags | CURLU_ALLOW_SPACE) !=
      CURLUE_OK)
    return std::nullopt;
  return finish(std::move(handle));
}

std::optional<std::string> extract_host(std::string_view url) {
  auto t = parse_target(url);
  if (!t) return std::nullopt;
  return t->host;
}

bool is_ip_literal(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  const std::string s(text);
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

bool host_allowed(std::string_view host, const std::vector<std::string>& entries) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (c >= 0x80 || c <= 0x20 || c == 0x7f) return false;
  }
  const std::string h = lower_ascii(host);
  for (const auto& raw : entries) {
    const std::string entry = lower_ascii(raw);
    if (entry.empty()) continue;
    if (h == entry) return true;
    // An address has no sub-domains: "evil.example.127.0.0.1" is a name, resolved by DNS.
    if (is_ip_literal(entry)) continue;
    if (h.size() > entry.size() && h.ends_with(entry) && h[h.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

std::vector<std::string> allowed_hosts(std::vector<std::string> entries) {
  std::vector<std::string> out = std::move(entries);
  if (out.size() > 6) out.resize(6);
  out.emplace_back("localhost");
  out.emplace_back("127.0.0.1");
  return out;
}

bool scheme_allowed(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace vt::net
