// The library database's JSON text: the compact writer form and the strict readers.
#include "bdl_store/json_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_write.hpp"

namespace telvo::bdl_store {
namespace {

TEST(BdlJsonText, WritesTheCompactForm) {
  EXPECT_EQ(encode_json_string_list({}), "[]");
  EXPECT_EQ(encode_json_string_list({"\\\n\x01/\xc3\xa9", "\"", "\x1f\x7f"}),
            "[\"\\\\\\n\\u0001/\xc3\xa9\",\"\\\"\",\"\\u001f\x7f\"]");
  std::string out = "x";
  write_json_string_array(out, {"a", "b"});
  EXPECT_EQ(out, R"(x["a","b"])");
}

TEST(BdlJsonText, ReadsStrictly) {
  struct Case {
    std::string text;
    bool as_strings;     // parse_json_string_list, else parse_json_value_list
    std::string result;  // the list written back, or the error text
  };
  const std::vector<Case> cases = {
      {"[]", true, "[]"},
      {"  [\"a\"]\n", true, R"(["a"])"},
      {"[\"a\"] x", true, "trailing characters at line 1 column 7"},
      {"[\"a\"],", true, "trailing characters at line 1 column 6"},
      {"[\"a\",]", true, "trailing comma at line 1 column 6"},
      {"[1]", true, "invalid type: integer `1`, expected a string at line 1 column 2"},
      {"[null]", true, "invalid type: null, expected a string at line 1 column 5"},
      {"[1]", false, "[1]"},
      {"[null]", false, "[null]"},
      {"[null, 1, -2.5, 1e16]", false, "[null,1,-2.5,1e16]"},
      {"[{\"b\": [], \"a\": {}}, true]", false, R"([{"b":[],"a":{}},true])"},
      {"[\"\\/\\ud83d\\ude00\"]", true, "[\"/\xf0\x9f\x98\x80\"]"},
      {"[\"a\x01\"]", true,
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"{}", false, "invalid type: map, expected a sequence at line 1 column 0"},
      {"[1]\xc2\xa0", false, "trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string written;
    if (c.as_strings) {
      auto list = parse_json_string_list(c.text);
      if (list) {
        written = encode_json_string_list(*list);
      } else {
        written = list.error().to_string();
      }
    } else {
      auto list = parse_json_value_list(c.text);
      if (list) {
        write_json_value_array(written, *list);
      } else {
        written = list.error().to_string();
      }
    }
    EXPECT_EQ(written, c.result);
  }
}

TEST(BdlJsonText, ValuesKeepKeyOrderAndTheLastOfARepeatedKey) {
  auto value = parse_json_value(R"({"b":1,"a":{"x":true},"b":2})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(json::to_compact_string(*value), R"({"b":2,"a":{"x":true}})");
  EXPECT_EQ(parse_json_value("18446744073709551615")->as_unsigned(), 18446744073709551615u);
}

TEST(BdlJsonText, NestsAtMost127Levels) {
  EXPECT_TRUE(parse_json_value(std::string(127, '[') + std::string(127, ']')).has_value());
  auto deep = parse_json_value(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  EXPECT_FALSE(parse_json_value_list(std::string(128, '[') + std::string(128, ']')).has_value());
}

TEST(BdlJsonText, OptionalColumns) {
  auto absent = parse_optional_json_column(std::nullopt, "image_urls");
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(*absent, json::Value(json::Array{}));
  auto broken = parse_optional_json_column(std::string("["), "image_urls");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), BdlError::corrupt_value("image_urls", "["));
  EXPECT_EQ(broken.error().to_string(), "invalid persisted image_urls: [");
}

}  // namespace
}  // namespace telvo::bdl_store
