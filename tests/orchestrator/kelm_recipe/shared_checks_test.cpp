// The shared checks of menu paths and text lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orchestrator/kelm_recipe/shared_checks.hpp"

namespace telvo::orchestrator {
namespace {

TEST(ReservedMenuPath, AllowedAndRefusedPaths) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Tools/Face/Reset", true},   {"Tools", false},          {"Tools//Reset", false},
      {"/Tools/Reset", false},      {"Tools/Reset/", false},   {"Window/Face", false},
      {"window/Face", true},        {"VRChat SDK/Build", false}, {"Tools/Reset %g", false},
      {"Tools/Reset #g", false},    {"Tools/A&B", false},      {"Tools/Reset _g", false},
      {"Tools/Reset_g", true},      {"Tools/\x01", false},
      {"T/" + std::string(398, 'a'), true}, {"T/" + std::string(399, 'a'), false},
  };
  for (const auto& [path, allowed] : cases) EXPECT_EQ(check_reserved_menu_path(path), allowed) << path.substr(0, 40);
}

TEST(UniqueTextList, BoundsAndDuplicates) {
  using List = std::vector<std::string>;
  EXPECT_TRUE(validate_unique_text_list(List{}, 5, 0));
  EXPECT_TRUE(validate_unique_text_list(List{"a", "b"}, 5, 2));
  EXPECT_FALSE(validate_unique_text_list(List{"a", "a"}, 5, 2));
  EXPECT_FALSE(validate_unique_text_list(List{""}, 5, 2));
  EXPECT_FALSE(validate_unique_text_list(List{"a\tb"}, 5, 2));
  EXPECT_FALSE(validate_unique_text_list(List{"a", "b", "c"}, 5, 2));
  EXPECT_TRUE(validate_unique_text_list(List{"\u00e9\u00e9"}, 2, 1));
  EXPECT_FALSE(validate_unique_text_list(List{"abc"}, 2, 1));
}

}  // namespace
}  // namespace telvo::orchestrator
