// Where a request goes: the URL parsed once, and the host allow-list checked against that very
// parse. The same parsed URL is handed to curl, so the host that is checked is the host that is
// connected to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/curl_handles.hpp"

namespace vt::net {

struct Target {
  CurlUrl url;         // handed to curl as it stands (CURLOPT_CURLU)
  std::string scheme;  // lower-case
  std::string host;    // lower-case; an IPv6 literal keeps its brackets
  long port = 0;       // the explicit port, else the scheme's default (0 when unknown)
  std::string text;    // the URL as curl will send it
};

// Parses an absolute URL; nothing when it cannot be parsed, has no host, or has a backslash in
// its authority. The host is lower-cased in the parsed URL itself.
std::optional<Target> parse_target(std::string_view url);

// Resolves a redirect's Location against the URL it came from (refused like parse_target).
std::optional<Target> resolve_redirect(const Target& from, std::string_view location);

// The host the allow-list is checked against; nothing for an unusable URL.
std::optional<std::string> extract_host(std::string_view url);

// True when `host` equals an entry or ends with "." followed by one; an entry that is an IP
// address literal matches only exactly. Entries are compared in lower case; empty entries are
// skipped; a host with anything but ASCII never passes.
bool host_allowed(std::string_view host, const std::vector<std::string>& entries);

// Whether the text is an IPv4 or IPv6 address literal (an IPv6 one with or without brackets).
bool is_ip_literal(std::string_view text);

// Entries 1 to 6 of the installation's (`entries`), then "localhost" and "127.0.0.1".
std::vector<std::string> allowed_hosts(std::vector<std::string> entries);

// Only these schemes are ever requested, for the request and any redirect.
bool scheme_allowed(std::string_view scheme);

}  // namespace vt::net
