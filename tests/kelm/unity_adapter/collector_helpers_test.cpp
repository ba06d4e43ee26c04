// The parameter helpers of the route families.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "core/json_parse.hpp"
#include "kelm/unity_adapter/collector_helpers.hpp"

namespace telvo::kelm::test {
namespace {

TEST(CollectorHelpers, RequiredTextMembers) {
  const json::Value object = *json::parse_json_value_text(R"({"a":"x","b":"","c":1})");
  const std::string_view none[] = {""};
  const struct {
    std::vector<std::string_view> names;
    bool expected;
  } cases[] = {{{}, true}, {{"a"}, true}, {{"a", "b"}, false}, {{"c"}, false}, {{"d"}, false}};
  for (const auto& c : cases) EXPECT_EQ(has_nonempty_string_fields(object, c.names), c.expected) << c.names.size();
  EXPECT_FALSE(has_nonempty_string_fields(json::Value(), none));
}

TEST(CollectorHelpers, IdentifierBytes) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", false}, {"Abc-1.2:x_y", false}, {"a b", true}, {"a/b", true}, {"\xc3\xa4", true}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(has_non_identifier_byte(text), expected) << text;
}

TEST(CollectorHelpers, CatalogPageAddresses) {
  const std::string_view base = "https://booth.pm";
  EXPECT_TRUE(match_formatted_catalog_key("https://booth.pm/ja/items/123", base, "123", false));
  EXPECT_TRUE(match_formatted_catalog_key("https://booth.pm/zh-tw/items/123.json", base, "123", true));
  EXPECT_FALSE(match_formatted_catalog_key("https://booth.pm/zh-tw/items/123", base, "123", true));
  EXPECT_FALSE(match_formatted_catalog_key("https://booth.pm/fr/items/123", base, "123", false));
  EXPECT_FALSE(match_formatted_catalog_key("https://booth.pm/ja/items/1234", base, "123", false));
}

}  // namespace
}  // namespace telvo::kelm::test
