/*
 * Turns JSON arguments into checked values, or into error texts in the JSON reader's wording.
 * decode_record hands each field to take_field, and both throw DecodeError with the bare detail.
 * take_record, which take_string goes through, catches that and throws a CommandError naming the
 * key and the command, so decode_record's errors get this wrapping only when it runs as
 * take_record's decoder. Decoding stops at the first problem, so the order of the checks decides
 * which message appears.
 */
#include "base/record.hpp"

#include <cstdio>

namespace vt::record {
namespace {

// The way the JSON reader quotes a text it did not expect: a double-quoted, escaped form.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  // Read as unsigned so that bytes from 0x80 up, the parts of multi-byte UTF-8 characters, do not
  // compare as less than 0x20.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string_view expected_of(FieldKind kind) {
  // OptString and OptObject name just their non-null form, although null is accepted too.
  switch (kind) {
    case FieldKind::String:
    case FieldKind::OptString:
      return "a string";
    case FieldKind::OptObject:
      return "a map";
    case FieldKind::OptAny:
      return "any value";
  }
  return "a value";
}

// Checks one field's value; throws DecodeError on a type mismatch. Returns the stored value.
json take_field(const json& value, const Field& field) {
  switch (field.kind) {
    case FieldKind::String:
      if (!value.is_string()) throw DecodeError(invalid_type(value, expected_of(field.kind)));
      return value;
    case FieldKind::OptString:
      if (!value.is_null() && !value.is_string())
        throw DecodeError(invalid_type(value, expected_of(field.kind)));
      return value;
    case FieldKind::OptObject:
      if (!value.is_null() && !value.is_object())
        throw DecodeError(invalid_type(value, expected_of(field.kind)));
      return value;
    case FieldKind::OptAny:
      return value;
  }
  return value;
}

bool required(FieldKind kind) { return kind == FieldKind::String; }

}  // namespace

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // The JSON parser stores non-negative integers as unsigned, so values above the signed 64-bit
    // maximum keep their digits here.
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      // dump() gives the short form 1.5, where std::to_string would give 1.500000.
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + quoted(value.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    case json::value_t::discarded:
      return "value";
  }
  return "value";
}

std::string invalid_type(const json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(detail);
}

// For the key url, {"url": 5} makes the decoder throw "invalid type: integer `5`, expected a
// string", which take_record then wraps.
std::string take_string(const json& args, std::string_view command, std::string_view key) {
  return take_record(args, command, key, [](const json& v) {
    if (!v.is_string()) throw DecodeError(invalid_type(v, "a string"));
    return v.get<std::string>();
  });
}

Fields decode_record(const json& value, std::string_view name, const std::vector<Field>& fields) {
  const std::string struct_name = "struct " + std::string(name);
  // Slots start as null, the value an absent optional field keeps.
  Fields out(fields.size(), json(nullptr));

  if (value.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    // Members in byte order of their names (the object keeps them sorted that way).
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (it.key() == fields[i].name) {
          // Name order decides between two mistyped members: with string fields url and method,
          // {"url": 1, "method": 2} fails on the 2.
          out[i] = take_field(it.value(), fields[i]);
          seen[i] = true;
        }
      }
    }
    // Runs after the visit, so a mistyped member is reported ahead of a missing one.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && required(fields[i].kind)) throw DecodeError(missing_field(fields[i].name));
    }
    return out;
  }

  if (value.is_array()) {
    const std::string length_text =
        struct_name + " with " + std::to_string(fields.size()) + " elements";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Here i equals the array's length: two elements for three fields fail at i = 2 with
      // "invalid length 2". Optional fields need an element too, if only null, and a mistyped
      // earlier element is reported first.
      if (i >= value.size()) throw DecodeError(invalid_length(i, length_text));
      out[i] = take_field(value[i], fields[i]);
    }
    // Checked last, so surplus elements are reported only once the declared ones have decoded.
    if (value.size() > fields.size())
      throw DecodeError(invalid_length(value.size(), "fewer elements in array"));
    return out;
  }

  throw DecodeError(invalid_type(value, struct_name));
}

}  // namespace vt::record
