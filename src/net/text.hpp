// Text helpers of the HTTP client: the log preview, reason phrases, header checks.
#pragma once

#include <string>
#include <string_view>

namespace vt::net {

// The standard reason phrase of an HTTP status code, or "Unknown".
std::string_view status_text(long status);

// An HTTP token (the grammar of a header name), non-empty.
bool is_http_token(std::string_view name);

// A header value that can stand on one header line: no CR, LF or NUL.
bool is_safe_header_value(std::string_view value);

bool iequals(std::string_view a, std::string_view b);

}  // namespace vt::net
