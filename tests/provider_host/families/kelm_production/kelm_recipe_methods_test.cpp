// The saved-recipe methods of the Kelm router over the saved recipe store: reading, renaming and
// deleting at a revision, the still image, and previewing and importing a share text.
#include <gtest/gtest.h>

#include <string>

#include "orchestrator/kelm_recipe/recipe_share_text.hpp"
#include "orchestrator/kelm_recipe/saved_recipe_store.hpp"
#include "provider_host/families/kelm_production/recipe_methods.hpp"
#include "provider_host/families/kelm_production/kelm_routes_fixture.hpp"
#include "support/kelm_recipe_fixture.hpp"

namespace telvo::provider_host::test {
namespace kelm_recipe_methods_test {

class KelmRecipeMethods : public KelmRoutesFixture {
 protected:
  void save_recipe(const std::string& id) {
    const orchestrator::SavedRecipeStore saved{dir / "kelm-production", [] { return std::string("2026-03-01T10:00:00.000Z"); }};
    auto recipe = *json::from_text<orchestrator::ProductionRecipe>(telvo::testing::kelm_recipe_text(id, std::string(64, 'a')));
    ASSERT_TRUE(save_stored_recipe_document(saved_recipe_documents(saved), id,
                                            core::cant_fail(json::to_value(recipe), "plain record"), 0)
                    .has_value());
  }
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    auto listed = call("listRecipes", "query", R"({"schemaVersion":"0.1"})");
    if (listed) {
      for (const json::Value& r : listed->get("recipes")->as_array()) ids.push_back(r.get("recipeId")->as_string());
    }
    return ids;
  }
};

TEST_F(KelmRecipeMethods, ReadRenameAndDeleteAtTheirRevision) {
  save_recipe("r-a");
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"r-a"});
  const json::Value got = *call("getRecipe", "query", R"({"schemaVersion":"0.1","recipeId":"r-a"})");
  EXPECT_EQ(got.get("document")->get("revision")->as_unsigned(), 1u);
  EXPECT_EQ(json::to_compact_string(*call("recipeImage", "query", R"({"schemaVersion":"0.1","recipeId":"r-a"})")),
            R"({"schemaVersion":"0.1","recipeId":"r-a","image":null})");

  const json::Value renamed =
      *call("renameRecipe", "command", R"({"schemaVersion":"0.1","recipeId":"r-a","expectedRevision":1.0,"title":"New"})");
  EXPECT_EQ(renamed.get("document")->get("revision")->as_unsigned(), 2u);
  EXPECT_NE(outcome("deleteRecipe", "command", R"({"schemaVersion":"0.1","recipeId":"r-a","expectedRevision":1})"), "ok");
  EXPECT_EQ(json::to_compact_string(
                *call("deleteRecipe", "command", R"({"schemaVersion":"0.1","recipeId":"r-a","expectedRevision":2})")),
            R"({"schemaVersion":"0.1","recipeId":"r-a","deleted":true})");
  EXPECT_TRUE(listed_ids().empty());
}

TEST_F(KelmRecipeMethods, PreviewStoresNothingAndImportStoresTheSharedRecipe) {
  orchestrator::SharedRecipe shared;
  shared.format_version = "0.5";
  shared.recipe = *json::from_text<orchestrator::ProductionRecipe>(telvo::testing::kelm_recipe_text("line", std::string(64, 'a')));
  shared.sources["avatar"] = orchestrator::BoothRecipeSource{"123", std::string("Shop")};
  shared.sources["dress"] = orchestrator::BoothRecipeSource{"456", std::nullopt};
  auto text = orchestrator::encode_recipe_share_text(shared);
  ASSERT_TRUE(text.has_value()) << orchestrator::kelm_error_detail(text.error());
  const std::string params = R"({"schemaVersion":"0.1","text":")" + *text + "\"}";
  const json::Value preview = *call("previewRecipeShare", "query", params);
  EXPECT_EQ(preview.get("document")->get("formatVersion")->as_string(), "0.5");
  EXPECT_TRUE(listed_ids().empty());
  const json::Value imported = *call("importRecipe", "command", params);
  EXPECT_TRUE(imported.get("document")->get("recipe")->get("recipeId")->as_string().starts_with("shared-"));
  EXPECT_EQ(listed_ids().size(), 1u);
  EXPECT_EQ(outcome("importRecipe", "command", R"({"schemaVersion":"0.1","text":""})"), "params_invalid: Missing text.");
}

// A recipe id that breaks the store's rule is the caller's parameter fault, not a failing
// store, in every method that loads the saved recipe (rename and delete check it first).
TEST_F(KelmRecipeMethods, AMalformedRecipeIdIsAParameterFault) {
  routes->installed_for_setup().recipes = make_kelm_recipe_operations();
  const std::string digest(64, 'a');
  const struct {
    std::string_view verb, kind;
    std::string params;
  } cases[] = {
      {"getRecipe", "query", R"({"schemaVersion":"0.1","recipeId":"bad id"})"},
      {"recipeImage", "query", R"({"schemaVersion":"0.1","recipeId":"a/b"})"},
      {"recipeSharePlan", "query", R"({"schemaVersion":"0.1","recipeId":"bad id"})"},
      {"recipeMaterialPlan", "query", R"({"schemaVersion":"0.1","recipeId":"bad id"})"},
      {"exportRecipe", "command",
       R"({"schemaVersion":"0.1","recipeId":"bad id","planDigest":")" + digest + R"(","sources":{}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.verb, c.kind, c.params), "params_invalid: Invalid Recipe identity.") << c.verb;
  }
}

}  // namespace kelm_recipe_methods_test
}  // namespace telvo::provider_host::test
