// The argument record of http_request, in its object and array forms.
#include <gtest/gtest.h>

#include "base/record.hpp"
#include "net/http_request.hpp"

namespace {

using vt::json;
using vt::net::decode_http_request_args;

// Folds both outcomes of a decode into one string, so a table row needs a single expected column:
// empty for an accepted value, the exact message for a refused one. Only DecodeError is turned
// into text; an exception of another type escapes and fails the test.
std::string refusal(const json& value) {
  try {
    decode_http_request_args(value);
  } catch (const vt::record::DecodeError& e) {
    return e.what();
  }
  return "";
}

// The array form goes by position and wants exactly five elements. Four and zero share one
// message, while six gets another, so both ends of the length check are pinned. Null passes in the
// third and fourth places, as the first row shows.
TEST(HttpRequestArgs, ArrayForms) {
  struct Case {
    json value;
    std::string error;  // "" = accepted
  } cases[] = {
      {json::array({"http://localhost/", "GET", nullptr, nullptr, ""}), ""},
      {json::array({"http://localhost/", "GET", nullptr, nullptr}),
       "invalid length 4, expected struct HttpRequestArgs with 5 elements"},
      {json::array({"http://localhost/", "GET", nullptr, nullptr, "", 1}),
       "invalid length 6, expected fewer elements in array"},
      {json::array(), "invalid length 0, expected struct HttpRequestArgs with 5 elements"},
      {json::array({"http://localhost/", 5, nullptr, nullptr, ""}),
       "invalid type: integer `5`, expected a string"},
      {json::array({"http://localhost/", nullptr, nullptr, nullptr, nullptr}),
       "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(refusal(c.value), c.error);
  }
}

// A braced list of pairs that each start with a string becomes a JSON object, which is why these
// rows need no json::object(). Unknown members are ignored, and an empty apiKey is accepted
// although an absent one is refused.
TEST(HttpRequestArgs, ObjectForm) {
  struct Case {
    json value;
    std::string error;
  } cases[] = {
      {{{"url", "u"}, {"apiKey", ""}}, ""},
      {{{"url", "u"}, {"apiKey", ""}, {"unknown", 1}}, ""},
      {{{"apiKey", ""}}, "missing field `url`"},
      {{{"url", "u"}}, "missing field `apiKey`"},
      {{{"url", 1}, {"apiKey", ""}}, "invalid type: integer `1`, expected a string"},
      {{{"url", "u"}, {"apiKey", ""}, {"method", true}},
       "invalid type: boolean `true`, expected a string"},
      {"http://localhost/",
       "invalid type: string \"http://localhost/\", expected struct HttpRequestArgs"},
      {nullptr, "invalid type: null, expected struct HttpRequestArgs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(refusal(c.value), c.error);
  }
}

TEST(HttpRequestArgs, NullCountsAsAbsentAndOtherValuesAreKept) {
  auto a = decode_http_request_args({{"url", "u"},
                                     {"apiKey", "k"},
                                     {"method", nullptr},
                                     {"headers", nullptr},
                                     {"body", nullptr}});
  // An explicit null leaves the optional empty, just as if the member had been left out.
  EXPECT_FALSE(a.method);
  EXPECT_FALSE(a.headers);
  EXPECT_FALSE(a.body);
  EXPECT_EQ(a.api_key, "k");

  auto b = decode_http_request_args({{"url", "u"},
                                     {"apiKey", ""},
                                     {"method", "get"},
                                     {"headers", json::array({1})},
                                     {"body", false}});
  // Decoding keeps the caller's letter case; the upper-casing happens later, when the request is
  // made.
  EXPECT_EQ(b.method, "get");
  ASSERT_TRUE(b.headers);
  EXPECT_EQ(*b.headers, json::array({1}));  // kept, but only an object adds headers
  ASSERT_TRUE(b.body);
  EXPECT_EQ(*b.body, false);  // false is a body; only null is none
}

}  // namespace
