// Lines from saved recipes (the material plan and a new line from a recipe) and saving a line as
// a recipe, over the engine fixture's store and scripted adapter.
#include <string>

#include "orchestrator/kelm_engine/kelm_engine_fixture.hpp"
#include "orchestrator/kelm_recipe/recipe_lines.hpp"
#include "orchestrator/kelm_recipe/recipe_origins.hpp"
#include "orchestrator/kelm_recipe/recipe_saving.hpp"
#include "support/kelm_recipe_fixture.hpp"

namespace telvo::orchestrator::test {
namespace recipe_lines_test {

const std::string kAvatarSha(64, 'f');
const std::string kDressSha(64, 'd');

class RecipeLines : public KelmEngineFixture {
 protected:
  // The fixture's recipe "r-1" stored in the line store.
  void store_recipe() {
    ProductionRecipe recipe = *json::from_text<ProductionRecipe>(telvo::testing::kelm_recipe_text("r-1", kDressSha));
    RecipeAdjustments adjustments;
    adjustments.sdk_fixes = {"fix-a"};
    recipe.adjustments = adjustments;
    ASSERT_TRUE(save_stored_recipe_document(saved_recipe_documents(saved_recipe_store_of(*service)), "r-1",
                                            json::to_value(recipe).value(), 0)
                    .has_value());
  }
  static RecipeMaterialResolution resolution(std::string material, std::string source, std::string sha,
                                             RecipeMaterialStatus status = RecipeMaterialStatus::ready) {
    RecipeMaterialResolution r;
    r.material_id = std::move(material);
    r.package_name = "Pkg.unitypackage";
    r.status = status;
    if (status == RecipeMaterialStatus::ready) r.resolved = MaterialPackage{std::move(source), "Pkg.unitypackage", sha};
    return r;
  }
  void resolve_all() {
    adapter->recipe_candidates = {resolution("avatar", "s-avatar", kAvatarSha), resolution("dress", "s-outfit", kDressSha)};
  }
};

TEST_F(RecipeLines, MaterialPlanDigestBindsRecipeResolutionsAndChoices) {
  store_recipe();
  resolve_all();
  const auto first = build_recipe_material_plan(*service, "r-1", {});
  ASSERT_EQ(outcome_text(first), "ok");
  EXPECT_TRUE(first->ready);
  EXPECT_EQ(first->plan_digest.size(), 64u);
  EXPECT_FALSE(first->plan_digest.starts_with("sha256:"));
  EXPECT_EQ(build_recipe_material_plan(*service, "r-1", {})->plan_digest, first->plan_digest);
  EXPECT_NE(build_recipe_material_plan(*service, "r-1", {{"dress", "s-outfit"}})->plan_digest, first->plan_digest);

  adapter->recipe_candidates[1] = resolution("dress", "", "", RecipeMaterialStatus::material_not_owned);
  const auto unresolved = build_recipe_material_plan(*service, "r-1", {});
  EXPECT_FALSE(unresolved->ready);
  EXPECT_NE(unresolved->plan_digest, first->plan_digest);
  EXPECT_EQ(outcome_text(build_recipe_material_plan(*service, "r-2", {})), "recipe_missing: The saved Recipe is no longer available.");
}

TEST_F(RecipeLines, CreatesALineWithTheRecipeSourcesPinsAndAdjustments) {
  store_recipe();
  resolve_all();
  ASSERT_EQ(outcome_text(create_run_from_recipe(*service, "n3-new", "r-1", "/editors/2022.3.22f1", {{"dress", "s-outfit"}})),
            "ok");
  const ProductionRun run = stored("n3-new");
  EXPECT_EQ(run.recipe_id, "r-1");
  EXPECT_EQ(run.choices, (std::vector<SourceChoice>{SourceChoice{"s-avatar", SourceRole::avatar},
                                                    SourceChoice{"s-outfit", SourceRole::outfit}}));
  EXPECT_EQ(run.recipe_material_sources,
            (std::map<std::string, std::string>{{"avatar", "s-avatar"}, {"dress", "s-outfit"}}));
  EXPECT_EQ(run.recipe_source_hashes,
            (std::map<std::string, std::string>{{"s-avatar", kAvatarSha}, {"s-outfit", kDressSha}}));
  EXPECT_EQ(run.material_choices, (std::map<std::string, std::string>{{"dress", "s-outfit"}}));
  EXPECT_EQ(run.package_pins.size(), 2u);
  ASSERT_TRUE(run.recipe_adjustments.has_value());
  EXPECT_EQ(run.recipe_adjustments->sdk_fixes, std::vector<std::string>{"fix-a"});
  EXPECT_EQ(run.recipe_materials.size(), 2u);
}

TEST_F(RecipeLines, CreationRefusalsCreateNothing) {
  store_recipe();
  resolve_all();
  adapter->editor.version = "2022.3.21f1";
  EXPECT_EQ(outcome_text(create_run_from_recipe(*service, "n3-new", "r-1", "/editors/x", {})),
            "recipe_editor_mismatch: This Recipe was made with Unity 2022.3.22f1. Select that exact Editor to "
            "reproduce it.");
  EXPECT_EQ(adapter->count("find_recipe_material_candidates"), 0);

  reset();
  store_recipe();
  adapter->recipe_candidates = {resolution("avatar", "s-avatar", kAvatarSha),
                                resolution("dress", "", "", RecipeMaterialStatus::material_missing)};
  const auto refused = create_run_from_recipe(*service, "n3-new", "r-1", "/editors/x", {});
  EXPECT_EQ(refused.error().code, "telvo.kelm_production.recipe_materials_unresolved");
  EXPECT_FALSE(std::filesystem::exists(dir / "kelm-production" / "runs" / "n3-new.json"));
}

class RecipeSaving : public KelmEngineFixture {
 protected:
  // An assembled line whose inspection observed the avatar and the dress with the pinned packages.
  void assembled_line() {
    adapter->prepared = std::vector<PreparedSource>{
        PreparedSource{"s-avatar", SourceRole::avatar, "Kit.unitypackage", "Kit", "sha256:" + kAvatarSha,
                       {"Assets/Body.mat"}},
        PreparedSource{"s-outfit", SourceRole::outfit, "Dress.unitypackage", "Dress", "sha256:" + kDressSha,
                       {"Assets/Dress.mat"}}};
    adapter->package_versions =
        parse_json(R"({"com.vrchat.avatars":"3.7.0","nadena.dev.modular-avatar":"1.10.0"})");
    assemble_line();
    json::Value facts = adapter->facts;
    facts.as_object().insert("usedSourceIds", parse_json(R"(["s-avatar","s-outfit"])"));
    facts.as_object().insert("packageVersions", adapter->package_versions);
    ProductionRun run = stored();
    run.result.as_object().insert("facts", facts);
    ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  }
};

TEST_F(RecipeSaving, StoresANewRecipeWithItsOriginOnce) {
  assembled_line();
  const auto saved = save_run_as_recipe(*service, kRunId, "recipe-1", "  My line ");
  ASSERT_EQ(outcome_text(saved), "ok");
  EXPECT_EQ(saved->revision, 1u);
  EXPECT_EQ(saved->recipe.get("title")->as_string(), "My line");
  // Nothing was adjusted on the line: the recipe has no adjustments.
  EXPECT_EQ(saved->recipe.get("adjustments"), nullptr);
  const auto origin = read_recipe_origin_file(saved_recipe_store_of(*service), "recipe-1");
  ASSERT_TRUE(origin.has_value());
  EXPECT_TRUE(origin->exists);

  EXPECT_EQ(outcome_text(save_run_as_recipe(*service, kRunId, "recipe-1", "Again")),
            "recipe_exists: Save a revised Recipe under a new identity.");
}

TEST_F(RecipeSaving, RefusesAnUninspectedOrChangedLine) {
  assembled_line();
  ProductionRun run = stored();
  run.phase = "failed";
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  const std::string refused = "inspect_required: Reinspect current project changes before saving a Recipe.";
  EXPECT_EQ(outcome_text(save_run_as_recipe(*service, kRunId, "recipe-1", "T")), refused);
  run.phase = "succeeded";
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  ++adapter->content;
  EXPECT_EQ(outcome_text(save_run_as_recipe(*service, kRunId, "recipe-1", "T")), refused);
  EXPECT_FALSE(std::filesystem::exists(dir / "kelm-production" / "recipes-v04" / "recipe-1.json"));
}

TEST_F(RecipeSaving, OptimizerAloneGivesEmptyListsAndAFullFingerprintIsRefreshed) {
  assembled_line();
  ProductionRun run = stored();
  run.optimizer = OptimizerState{true, "1.8.0", std::nullopt};
  run.project_fingerprint = adapter->fingerprint_v1();
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  const auto adjustments = capture_run_recipe_adjustments(*service, stored());
  ASSERT_TRUE(adjustments.has_value());
  EXPECT_TRUE(adjustments->lighting.empty() && adjustments->sdk_fixes.empty() && adjustments->fits.empty());
  EXPECT_TRUE(adjustments->optimizer);
  // The save fails later on (the optimizer package is not pinned by the inspection) but keeps
  // the refreshed fast fingerprint.
  (void)save_run_as_recipe(*service, kRunId, "recipe-2", "T");
  EXPECT_EQ(stored().project_fingerprint, adapter->fingerprint());
}

}  // namespace recipe_lines_test
}  // namespace telvo::orchestrator::test
