// Small text helpers: UTF-8 checks and lossy decoding, lines, Unicode white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vt::text {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_utf8(std::string_view bytes);

// Decodes the bytes as UTF-8, replacing each maximal ill-formed subsequence with U+FFFD.
std::string decode_lossy(std::string_view bytes);
// The same for bytes that are no longer needed: well-formed UTF-8 is handed back as it is.
std::string decode_lossy(std::string&& bytes);

// Appends the text as a JSON string literal, as nlohmann::json writes one (only ", \ and
// U+0000 to U+001F escaped; \b \f \n \r \t, else \u00xx in lower case). The text must be
// well-formed UTF-8.
void append_json_string(std::string& out, std::string_view text);

// Splits at line feeds; a carriage return directly before a line feed goes with it; a last line
// without a line feed still counts; a line feed at the very end starts no further line.
std::vector<std::string_view> lines(std::string_view text);

// Removes every Unicode White_Space character from both ends of a UTF-8 text.
std::string_view trim(std::string_view text);

// Splits a UTF-8 text at runs of Unicode white space; empty pieces are dropped.
std::vector<std::string_view> split_whitespace(std::string_view text);

// The longest beginning of `text` that is at most `max_bytes` long and does not end inside a
// UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Lower-case hexadecimal, two digits per byte, most significant nibble first.
std::string hex(std::string_view bytes);

// The text as one line of the debug log: CR, LF, tab and NUL written as \r, \n, \t and \0,
// every other control character (and DEL) as \xNN; all else unchanged.
std::string one_line(std::string_view text);

// one_line of at most the first `max_bytes` bytes (cut on a character boundary), followed by
// "…[cut, N bytes]" (N the whole text's length) when the text is longer.
std::string one_line(std::string_view text, std::size_t max_bytes);

}  // namespace vt::text
