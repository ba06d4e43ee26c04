// Source statements of a recipe share from the reviewed choices, the library and the recorded
// statements.
#include "orchestrator/documents/recipe_share_sources.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace telvo::orchestrator {
namespace {

using Statements = std::vector<std::pair<std::string, RecipeSourceStatement>>;

struct FakeLibrary {
  std::map<std::string, std::string> shops;  // product id -> shop name
  std::string failing;                       // product id whose lookup fails
  std::vector<std::string> asked;
  LibraryShopNameLookup lookup() {
    return [this](std::string_view id) -> Result<std::optional<std::string>, core::AppErrorV1> {
      asked.emplace_back(id);
      if (id == failing) {
        return unexpected(core::new_app_error("telvo.kelm_production.library", core::ErrorCategory::internal,
                                              "errors.kelmProduction.failed", "kelm-production"));
      }
      const auto found = shops.find(std::string(id));
      if (found == shops.end()) return std::optional<std::string>();
      return std::optional<std::string>(found->second);
    };
  }
};

ProductionRecipe recipe_in(std::string format) {
  ProductionRecipe recipe;
  recipe.format_version = std::move(format);
  return recipe;
}

BoothRecipeSource booth(std::string id, std::optional<std::string> shop) { return BoothRecipeSource{std::move(id), std::move(shop)}; }

TEST(RecipeShareSources, ShopNamesByFormat) {
  FakeLibrary library;
  library.shops = {{"111", "Library Shop"}};
  const std::map<std::string, RecipeSourceStatement> recorded = {
      {"m-a", RecipeSourceStatement(booth("111", "Recorded"))},
      {"m-b", RecipeSourceStatement(booth("222", "Recorded B"))},
      {"m-c", RecipeSourceStatement(booth("999", "Other product"))},
      {"m-d", RecipeSourceStatement(std::string("333"))},
  };
  const std::map<std::string, std::string> choices = {{"m-d", "333"}, {"m-b", "222"}, {"m-a", "111"}, {"m-c", "444"}};

  auto made = make_recipe_source_statements(choices, recipe_in("0.6"), recorded, library.lookup());
  ASSERT_TRUE(made.has_value());
  const Statements expected = {
      {"m-a", RecipeSourceStatement(booth("111", "Library Shop"))},  // the library wins
      {"m-b", RecipeSourceStatement(booth("222", "Recorded B"))},    // unknown there: the recorded one
      {"m-c", RecipeSourceStatement(booth("444", std::nullopt))},    // recorded for another product
      {"m-d", RecipeSourceStatement(booth("333", std::nullopt))},    // recorded as plain text
  };
  EXPECT_EQ(*made, expected);
  EXPECT_EQ(library.asked, (std::vector<std::string>{"111", "222", "444", "333"}));

  EXPECT_EQ(make_recipe_source_statements(choices, recipe_in("0.5"), recorded, library.lookup())->at(1).second,
            RecipeSourceStatement(booth("222", "Recorded B")));

  library.asked.clear();
  for (const char* other : {"0.4", "0.50", "0.6.1"}) {
    auto plain = make_recipe_source_statements(choices, recipe_in(other), recorded, library.lookup());
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->at(0), (std::pair<std::string, RecipeSourceStatement>{"m-a", RecipeSourceStatement(std::string("111"))}));
  }
  EXPECT_TRUE(library.asked.empty());
  EXPECT_TRUE(make_recipe_source_statements({}, recipe_in("0.6"), recorded, library.lookup())->empty());
  EXPECT_TRUE(library.asked.empty());
}

TEST(RecipeShareSources, FirstLookupFailureEndsTheStep) {
  FakeLibrary library;
  library.failing = "222";
  auto made = make_recipe_source_statements({{"m-a", "111"}, {"m-b", "222"}, {"m-c", "333"}}, recipe_in("0.6"), {},
                                            library.lookup());
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().code, "telvo.kelm_production.library");
  EXPECT_EQ(library.asked, (std::vector<std::string>{"111", "222"}));
}

}  // namespace
}  // namespace telvo::orchestrator
