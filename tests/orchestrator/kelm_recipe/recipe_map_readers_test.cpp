// The plain map readers of recipe records.
#include <gtest/gtest.h>

#include "orchestrator/kelm_recipe/recipe_map_readers.hpp"

namespace telvo::orchestrator {
namespace {

TEST(RecipeMapReaders, OrderedKeysLaterDuplicateWinsAndPositionedErrors) {
  const auto lists = parse_string_list_map_json(R"({"b":["x"],"a":[],"b":["y","z"]})");
  ASSERT_TRUE(lists.has_value());
  EXPECT_EQ(*lists, (std::map<std::string, std::vector<std::string>>{{"a", {}}, {"b", {"y", "z"}}}));
  const auto texts = parse_string_map_json(R"({"z":"1","a":"2"})");
  ASSERT_TRUE(texts.has_value());
  EXPECT_EQ(texts->begin()->first, "a");

  for (const char* bad : {R"({"a":"x"})", R"({"a":[1]})", R"(["a"])", "null"}) {
    const auto refused = parse_string_list_map_json(bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_TRUE(refused.error().has_position) << refused.error().to_string();
  }
  EXPECT_FALSE(parse_string_map_json(R"({"a":null})").has_value());
}

}  // namespace
}  // namespace telvo::orchestrator
