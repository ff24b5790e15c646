/*
 * Pins the error texts and the field order of the record decoder, and the prefix that take_string
 * puts before its own errors. Tables of JSON texts are decoded against one shared list of five
 * fields, and error_of turns a thrown DecodeError into text for comparison. A record may arrive as
 * an object, matched by name, or as an array, matched by position.
 */
#include "base/record.hpp"

#include <gtest/gtest.h>

using vt::json;
using namespace vt::record;

namespace {

// The order is part of the tests: array input is matched against it and results are indexed by it,
// so url is 0 and apiKey is 4. The "5 elements" in the expected errors is the length of this list.
const std::vector<Field> kHttpFields = {{"url", FieldKind::String},
                                        {"method", FieldKind::OptString},
                                        {"headers", FieldKind::OptAny},
                                        {"body", FieldKind::OptAny},
                                        {"apiKey", FieldKind::String}};

// An empty result means the value decoded. Only DecodeError is caught, so another exception type
// fails the test by escaping.
std::string error_of(const json& value) {
  try {
    decode_record(value, "HttpRequestArgs", kHttpFields);
  } catch (const DecodeError& e) {
    return e.what();
  }
  return "";
}

TEST(RecordDescribe, NamesWhatWasFound) {
  struct Case {
    json value;
    std::string text;
  } cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {5, "integer `5`"},
      {-3, "integer `-3`"},
      {1.5, "floating point `1.5`"},
      {"x", "string \"x\""},
      {"a\"b\n", "string \"a\\\"b\\n\""},
      {json::array({1}), "sequence"},
      {json::object(), "map"},
  };
  // Strings are shown quoted and escaped, while arrays and objects are named by kind without their
  // contents.
  for (const auto& c : cases) EXPECT_EQ(describe(c.value), c.text) << c.value.dump();
}

TEST(RecordDecode, ObjectAndArrayForms) {
  struct Case {
    const char* json_text;
    std::string error;  // "" = decodes
  } cases[] = {
      {R"({"url":"http://a","apiKey":""})", ""},
      {R"({"url":"http://a","apiKey":"k","extra":1,"method":null})", ""},
      {R"({"apiKey":"k"})", "missing field `url`"},
      {R"({"url":"u"})", "missing field `apiKey`"},
      {R"({"url":5,"apiKey":"k"})", "invalid type: integer `5`, expected a string"},
      // members are visited in byte order: "apiKey" < "url", so the wrong type of apiKey wins
      {R"({"url":5,"apiKey":true})", "invalid type: boolean `true`, expected a string"},
      // a wrong type fails during the visit, before any missing field is looked for
      {R"({"method":7})", "invalid type: integer `7`, expected a string"},
      {R"({"url":null,"apiKey":"k"})", "invalid type: null, expected a string"},
      {R"(["u",null,null,null,"k"])", ""},
      {R"(["u","GET",{},{"a":1}])", "invalid length 4, expected struct HttpRequestArgs with 5 elements"},
      {R"([])", "invalid length 0, expected struct HttpRequestArgs with 5 elements"},
      {R"(["u",null,null,null,"k",6])", "invalid length 6, expected fewer elements in array"},
      {R"([5])", "invalid type: integer `5`, expected a string"},
      {R"("text")", "invalid type: string \"text\", expected struct HttpRequestArgs"},
      {R"(null)", "invalid type: null, expected struct HttpRequestArgs"},
  };
  // Array elements are checked one by one before the length is judged: [5] fails on the type of
  // element 0, while four acceptable elements fail with "invalid length 4" because apiKey has no
  // value.
  for (const auto& c : cases) EXPECT_EQ(error_of(json::parse(c.json_text)), c.error) << c.json_text;
}

TEST(RecordDecode, KeepsValuesInDeclaredOrder) {
  // body comes first in the text but lands in slot 3, and the absent method and headers still take
  // slots 1 and 2 as null.
  auto f = decode_record(json::parse(R"({"body":{"b":1},"apiKey":"k","url":"u"})"),
                         "HttpRequestArgs", kHttpFields);
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0], "u");
  EXPECT_TRUE(f[1].is_null());
  EXPECT_TRUE(f[2].is_null());
  EXPECT_EQ(f[3], json::parse(R"({"b":1})"));
  EXPECT_EQ(f[4], "k");
}

TEST(RecordTakeString, WrapsDetailsWithKeyAndCommand) {
  struct Case {
    const char* args;
    std::string error;
  } cases[] = {
      {R"({"key":"a"})", ""},
      {R"({})", "invalid args `key` for command `get_secret`: command get_secret missing required key key"},
      {R"({"key":5})", "invalid args `key` for command `get_secret`: invalid type: integer `5`, expected a string"},
      {R"({"key":null})", "invalid args `key` for command `get_secret`: invalid type: null, expected a string"},
  };
  // got stays empty when nothing is thrown. A null key counts as present with the wrong type, not
  // as missing.
  for (const auto& c : cases) {
    std::string got;
    try {
      EXPECT_EQ(take_string(json::parse(c.args), "get_secret", "key"), "a");
    } catch (const vt::CommandError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.error) << c.args;
  }
}

}  // namespace
