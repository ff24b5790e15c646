// One decoder for the argument records of the application's commands.
//
// Texts follow the JSON reader's wording that the page sees:
//   "invalid type: {found}, expected {what}"   found: null, boolean `true`, integer `5`,
//                                               floating point `1.5`, string "x", sequence, map
//   "invalid length {n}, expected {what}"
//   "missing field `{name}`"
//   "command {cmd} missing required key {key}"
//   "invalid args `{key}` for command `{cmd}`: {detail}"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/command.hpp"

namespace vt::record {

// A decoding failure; what() is the detail text (without the "invalid args" wrapper).
class DecodeError : public std::runtime_error {
 public:
  explicit DecodeError(const std::string& detail) : std::runtime_error(detail) {}
};

// How the JSON reader names a value it did not expect: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe(const json& value);

std::string invalid_type(const json& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);

// Takes a required string argument of a command: absent -> "command {cmd} missing required key
// {key}", not a string -> invalid type expecting "a string"; both wrapped as
// "invalid args `{key}` for command `{cmd}`: {detail}" and thrown as CommandError.
std::string take_string(const json& args, std::string_view command, std::string_view key);

// Takes a required member holding a record; the decoder gets the member's value and throws
// DecodeError with the detail, which is wrapped like take_string's errors.
template <typename Decode>
auto take_record(const json& args, std::string_view command, std::string_view key, Decode decode)
    -> decltype(decode(args));

// Wraps a detail as "invalid args `{key}` for command `{cmd}`: {detail}".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);

// Field description for records read from an object by member name or from an array of their
// fields in declared order.
enum class FieldKind {
  String,     // a JSON string
  OptString,  // a JSON string, or null / absent
  OptObject,  // a JSON object, or null / absent
  OptAny,     // any JSON value, absent reads as null
};

struct Field {
  std::string_view name;
  FieldKind kind;
};

// A decoded record: one slot per field, in declared order; absent optional fields are null.
using Fields = std::vector<json>;

// Decodes `value` as the record `name` ("HttpRequestArgs") with `fields` in declared order.
// Object form: members visited in byte order of their names, unknown members ignored, a
// mistyped member fails during the visit, then the first missing required field fails.
// Array form: elements in declared order; too few -> invalid length "struct {name} with {n}
// elements", too many -> invalid length "fewer elements in array".
// Any other value -> invalid type expecting "struct {name}". Throws DecodeError.
Fields decode_record(const json& value, std::string_view name, const std::vector<Field>& fields);

}  // namespace vt::record

#include "base/record_impl.hpp"
