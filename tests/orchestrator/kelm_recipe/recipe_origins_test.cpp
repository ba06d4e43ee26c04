// Recipe origins, the effective recipe, source choices and import on a temporary store.
#include <gtest/gtest.h>

#include <fstream>

#include "core/json_parse.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_recipe/recipe_digests.hpp"
#include "orchestrator/kelm_recipe/recipe_origins.hpp"
#include "orchestrator/kelm_recipe/recipe_share_text.hpp"
#include "support/kelm_recipe_fixture.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace recipe_origins_test {

std::string detail(const core::AppErrorV1& e) { return kelm_error_detail(e); }

class RecipeOrigins : public ::testing::Test {
 protected:
  telvo::testing::TempDir dir;
  SavedRecipeStore store{dir.path(), [] { return std::string("2026-01-01T00:00:00.000Z"); }};
  const std::string sha = std::string(64, 'a');

  ProductionRecipe recipe(const std::string& id, const std::string& format = "0.5") {
    return *json::from_text<ProductionRecipe>(telvo::testing::kelm_recipe_text(id, sha, format));
  }
  void store_recipe(const ProductionRecipe& r) {
    ASSERT_TRUE(save_stored_recipe_document(saved_recipe_documents(store), r.recipe_id,
                                            core::cant_fail(json::to_value(r), "a record of plain members always writes"), 0)
                    .has_value());
  }
  ProductionRun line(bool used) {
    ProductionRun run;
    PreparedSource a;
    a.source_id = "s1";
    a.sha256 = "sha256:" + sha;
    PreparedSource b;
    b.source_id = "s2";
    b.sha256 = sha;
    run.sources = {a, b};
    run.result = *json::parse_json_value_text(used ? R"({"facts":{"usedSourceIds":[]}})" : R"({"facts":{}})");
    return run;
  }
  SharedRecipe shared() {
    SharedRecipe s;
    s.format_version = "0.5";
    s.recipe = recipe("original");
    s.sources["avatar"] = BoothRecipeSource{"11", std::string("Shop")};
    s.sources["dress"] = BoothRecipeSource{"22", std::nullopt};
    return s;
  }
};

TEST_F(RecipeOrigins, LineOriginAndTheShareCheck) {
  const ProductionRecipe r = recipe("r-a");
  store_recipe(r);
  EXPECT_EQ(detail(require_recipe_origin(store, r).error()),
            "Reinspect the source project and save this Recipe again to establish its referenced materials.");
  ASSERT_TRUE(record_line_recipe_origin(store, line(false), r).has_value());
  EXPECT_EQ(detail(require_recipe_origin(store, r).error()),
            "Reinspect the source project and save this Recipe again before sharing.");
  ASSERT_TRUE(record_line_recipe_origin(store, line(true), r).has_value());
  const auto origin = require_recipe_origin(store, r);
  ASSERT_TRUE(origin.has_value()) << detail(origin.error());
  EXPECT_EQ(origin->inputs.at("dress"), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_TRUE(origin->inputs.at("avatar").empty());
  ProductionRecipe renamed = r;
  renamed.title = "Other";
  EXPECT_EQ(require_recipe_origin(store, renamed).error().code, "telvo.kelm_production.recipe_reinspect_for_share");
}

TEST_F(RecipeOrigins, SourceChoicesFile) {
  EXPECT_TRUE(read_recipe_source_choices(store)->empty());
  ASSERT_TRUE(write_recipe_source_choices(store, {{sha, "123"}}).has_value());
  EXPECT_EQ(read_recipe_source_choices(store)->at(sha), "123");
  const char* damaged[] = {R"({"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA":"1"})",
                           R"({"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa":"01"})"};
  for (const char* text : damaged) {
    std::ofstream(dir / "recipe-source-choices.json", std::ios::trunc) << text;
    EXPECT_EQ(detail(read_recipe_source_choices(store).error()), "Saved source choices need repair.") << text;
  }
  std::ofstream(dir / "recipe-source-choices.json", std::ios::trunc) << "[1]";
  EXPECT_EQ(read_recipe_source_choices(store).error().code, "telvo.kelm_production.recipe_store_failed");
}

TEST_F(RecipeOrigins, ImportIsRepeatableAndRefusesAChangedRecipe) {
  const std::string text = *encode_recipe_share_text(shared());
  const auto first = import_shared_recipe(store, text);
  ASSERT_TRUE(first.has_value()) << detail(first.error());
  const std::string id = "shared-" + std::string(bare_recipe_digest(*compute_shared_recipe_digest(shared())));
  EXPECT_EQ(first->recipe.get("recipeId")->as_string(), id);
  EXPECT_EQ(first->revision, 1u);
  const auto again = import_shared_recipe(store, text);
  ASSERT_TRUE(again.has_value()) << detail(again.error());
  EXPECT_EQ(*again, *first);

  // The received products fill the effective recipe.
  const auto effective = load_recipe_and_origin(store, id);
  ASSERT_TRUE(effective.has_value()) << detail(effective.error());
  EXPECT_EQ(effective->materials[0].booth_product_id, std::string("11"));
  EXPECT_EQ(effective->materials[1].booth_product_id, std::string("22"));

  ASSERT_TRUE(rename_saved_recipe(store, id, 1, "Renamed").has_value());
  const auto conflict = import_shared_recipe(store, text);
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(detail(conflict.error()), "An existing imported Recipe has changed. Keep it and import a revised declaration.");
  EXPECT_EQ(import_shared_recipe(store, "word").error().code, "telvo.kelm_production.recipe_share_invalid");
}

}  // namespace recipe_origins_test
}  // namespace telvo::orchestrator
