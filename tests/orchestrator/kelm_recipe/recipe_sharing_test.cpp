// Share plans and exports of saved recipes over the fake adapter (no library candidates).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_parse.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_recipe/recipe_digests.hpp"
#include "orchestrator/kelm_recipe/recipe_origins.hpp"
#include "orchestrator/kelm_recipe/recipe_share_text.hpp"
#include "orchestrator/kelm_recipe/recipe_sharing.hpp"
#include "orchestrator/kelm_production_fakes.hpp"
#include "support/kelm_recipe_fixture.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace recipe_sharing_test {

std::string detail(const core::AppErrorV1& e) { return kelm_error_detail(e); }

class RecipeSharing : public ::testing::Test {
 protected:
  telvo::testing::TempDir dir;
  SavedRecipeStore store{dir.path(), [] { return std::string("2026-01-01T00:00:00.000Z"); }};
  testing::FakeKelmUnityAdapter adapter;
  const std::string sha = std::string(64, 'a');

  // A recipe saved from a line that reported its used sources.
  ProductionRecipe saved_from_line(const std::string& id) {
    return saved_from_line(*json::from_text<ProductionRecipe>(telvo::testing::kelm_recipe_text(id, sha)));
  }
  ProductionRecipe saved_from_line(ProductionRecipe recipe) {
    const std::string id = recipe.recipe_id;
    EXPECT_TRUE(save_stored_recipe_document(saved_recipe_documents(store), id, core::cant_fail(json::to_value(recipe), "a record of plain members always writes"), 0)
                    .has_value());
    ProductionRun run;
    run.result = *json::parse_json_value_text(R"({"facts":{"usedSourceIds":[]}})");
    EXPECT_TRUE(record_line_recipe_origin(store, run, recipe).has_value());
    return recipe;
  }
};

TEST_F(RecipeSharing, PlanSelectsFromChoicesAndExportNeedsEveryMaterial) {
  saved_from_line("r-a");
  ASSERT_TRUE(write_recipe_source_choices(store, {{sha, "77"}}).has_value());
  const auto plan = build_recipe_share_plan(store, adapter, "r-a");
  ASSERT_TRUE(plan.has_value()) << detail(plan.error());
  ASSERT_EQ(plan->materials.size(), 2u);
  EXPECT_FALSE(plan->materials[0].selected_product_id.has_value());  // the avatar has no source
  EXPECT_EQ(plan->materials[1].selected_product_id, std::string("77"));
  EXPECT_EQ(plan->plan_digest.size(), 64u);
  EXPECT_EQ(build_recipe_share_plan(store, adapter, "r-a")->plan_digest, plan->plan_digest);

  const auto missing = export_recipe_share(store, adapter, "r-a", plan->plan_digest, {});
  EXPECT_EQ(detail(missing.error()), "Choose a BOOTH source for Avatar.unitypackage before sharing.");
  EXPECT_EQ(export_recipe_share(store, adapter, "r-a", std::string(64, '0'), {}).error().code,
            "telvo.kelm_production.recipe_share_stale");
  const std::map<std::string, std::string> bad[] = {{{"nope", "1"}}, {{"avatar", "0"}}};
  for (const auto& sources : bad) {
    EXPECT_EQ(export_recipe_share(store, adapter, "r-a", plan->plan_digest, sources).error().code,
              "telvo.kelm_production.recipe_sources_invalid");
  }

  const auto exported = export_recipe_share(store, adapter, "r-a", plan->plan_digest, {{"avatar", "55"}});
  ASSERT_TRUE(exported.has_value()) << detail(exported.error());
  EXPECT_TRUE(exported->share_code.starts_with("telvor0.5."));
  const auto decoded = decode_recipe_share_text(exported->share_code);
  ASSERT_TRUE(decoded.has_value()) << detail(decoded.error());
  EXPECT_EQ(*decoded, exported->document);
  EXPECT_EQ(exported->document.recipe.materials[0].booth_product_id, std::string("55"));
  // The reviewed choice is remembered by content hash.
  EXPECT_EQ(read_recipe_source_choices(store)->at(std::string(64, 'f')), "55");
}

TEST_F(RecipeSharing, WithoutAnOriginThePlanIsRefused) {
  auto recipe = *json::from_text<ProductionRecipe>(telvo::testing::kelm_recipe_text("r-b", sha));
  ASSERT_TRUE(
      save_stored_recipe_document(saved_recipe_documents(store), "r-b", core::cant_fail(json::to_value(recipe), "a record of plain members always writes"), 0).has_value());
  EXPECT_EQ(detail(build_recipe_share_plan(store, adapter, "r-b").error()),
            "Reinspect the source project and save this Recipe again to establish its referenced materials.");
}

TEST_F(RecipeSharing, DeriveTakesTheSavedChoice) {
  auto recipe = *json::from_text<ProductionRecipe>(telvo::testing::kelm_recipe_text("r-c", sha));
  recipe.materials[0].booth_product_id = "999";
  ASSERT_TRUE(write_recipe_source_choices(store, {{sha, "77"}}).has_value());
  ASSERT_TRUE(derive_recipe_from_run(store, adapter, ProductionRun{}, recipe).has_value());
  EXPECT_FALSE(recipe.materials[0].booth_product_id.has_value());
  EXPECT_EQ(recipe.materials[1].booth_product_id, std::string("77"));
}

// An imported recipe keeps the statements it came with. Its export names each chosen product's
// shop from the library, else from the received statement of that material when it names the
// same product; the first failing look-up ends the export. A bare-format recipe shares the
// product ids as they are, without asking the library.
TEST_F(RecipeSharing, ExportNamesShopsFromTheLibraryElseTheReceivedStatement) {
  SharedRecipe incoming;
  incoming.format_version = "0.5";
  incoming.recipe = *json::from_text<ProductionRecipe>(telvo::testing::kelm_recipe_text("original", sha));
  incoming.sources["avatar"] = BoothRecipeSource{"111", std::string("Recorded")};
  incoming.sources["dress"] = BoothRecipeSource{"222", std::string("Recorded B")};
  const auto imported = import_shared_recipe(store, *encode_recipe_share_text(incoming));
  ASSERT_TRUE(imported.has_value()) << detail(imported.error());
  const std::string id = imported->recipe.get("recipeId")->as_string();
  adapter.library_shops = {{"111", "Library Shop"}};

  const auto exported = [&](const std::map<std::string, std::string>& sources) {
    const auto plan = build_recipe_share_plan(store, adapter, id);
    EXPECT_TRUE(plan.has_value()) << detail(plan.error());
    return export_recipe_share(store, adapter, id, plan->plan_digest, sources);
  };
  const struct {
    std::map<std::string, std::string> sources;
    std::optional<std::string> avatar_shop, dress_shop;
  } cases[] = {
      {{{"avatar", "111"}, {"dress", "222"}}, "Library Shop", "Recorded B"},  // the library wins
      {{{"avatar", "333"}, {"dress", "444"}}, std::nullopt, std::nullopt},    // received for other products
  };
  for (const auto& c : cases) {
    adapter.library_products_asked.clear();
    const auto shared = exported(c.sources);
    ASSERT_TRUE(shared.has_value()) << detail(shared.error());
    EXPECT_EQ(shared->document.sources.at("avatar"),
              RecipeSourceStatement(BoothRecipeSource{c.sources.at("avatar"), c.avatar_shop}));
    EXPECT_EQ(shared->document.sources.at("dress"),
              RecipeSourceStatement(BoothRecipeSource{c.sources.at("dress"), c.dress_shop}));
    EXPECT_EQ(adapter.library_products_asked, (std::vector<std::string>{c.sources.at("avatar"), c.sources.at("dress")}));
  }

  adapter.library_products_asked.clear();
  adapter.fail("look_up_library_product", core::new_app_error("telvo.kelm_production.library",
                                                              core::ErrorCategory::internal,
                                                              "errors.kelmProduction.failed", "kelm-production"));
  const auto failed = exported({{"avatar", "111"}, {"dress", "222"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "telvo.kelm_production.library");
  EXPECT_EQ(adapter.library_products_asked, (std::vector<std::string>{"111"}));
  adapter.clear_failures();

  // The bare format names its materials by digest.
  auto bare = *json::from_text<ProductionRecipe>(telvo::testing::kelm_recipe_text("r-bare", sha, "0.4"));
  for (RecipeMaterial& material : bare.materials) material.id = "m-" + material.sha256;
  bare.avatar.material_id = bare.materials[0].id;
  bare.outfits[0].material_id = bare.materials[1].id;
  saved_from_line(bare);
  adapter.library_products_asked.clear();
  const auto plan = build_recipe_share_plan(store, adapter, "r-bare");
  ASSERT_TRUE(plan.has_value()) << detail(plan.error());
  const auto plain = export_recipe_share(store, adapter, "r-bare", plan->plan_digest,
                                         {{bare.materials[0].id, "5"}, {bare.materials[1].id, "6"}});
  ASSERT_TRUE(plain.has_value()) << detail(plain.error());
  EXPECT_EQ(plain->document.sources.at(bare.materials[0].id), RecipeSourceStatement(std::string("5")));
  EXPECT_TRUE(adapter.library_products_asked.empty());
}

}  // namespace recipe_sharing_test
}  // namespace telvo::orchestrator
