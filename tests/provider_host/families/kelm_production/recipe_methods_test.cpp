// The recipe operations behind the Kelm router, reached through the routes: the material plan
// over the saved recipe and the adapter's candidates, a line prepared from a recipe, and the
// apply plan, saving and applying refused by the recipe rules rather than as unavailable.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orchestrator/kelm_recipe/recipe_lines.hpp"
#include "provider_host/families/kelm_production/kelm_routes_fixture.hpp"
#include "provider_host/families/kelm_production/recipe_methods.hpp"
#include "support/kelm_recipe_fixture.hpp"

namespace telvo::provider_host::test {
namespace recipe_methods_test {

using orchestrator::RecipeMaterialResolution;
using orchestrator::RecipeMaterialStatus;

const std::string kAvatarSha(64, 'f');
const std::string kDressSha(64, 'd');

class KelmRecipeOperationsTest : public KelmRoutesFixture {
 protected:
  void SetUp() override {
    KelmRoutesFixture::SetUp();
    routes->installed_for_setup().recipes = make_kelm_recipe_operations();
    auto recipe = *json::from_text<orchestrator::ProductionRecipe>(telvo::testing::kelm_recipe_text("r-1", kDressSha));
    ASSERT_TRUE(save_stored_recipe_document(saved_recipe_documents(orchestrator::saved_recipe_store_of(*service)),
                                            "r-1", core::cant_fail(json::to_value(recipe), "plain record"), 0)
                    .has_value());
    adapter->recipe_candidates = {resolution("avatar", "s-avatar", kAvatarSha), resolution("dress", "s-outfit", kDressSha)};
  }
  static RecipeMaterialResolution resolution(std::string material, std::string source, std::string sha,
                                             RecipeMaterialStatus status = RecipeMaterialStatus::ready) {
    RecipeMaterialResolution r;
    r.material_id = std::move(material);
    r.package_name = "Pkg.unitypackage";
    r.status = status;
    if (status == RecipeMaterialStatus::ready) {
      r.resolved = orchestrator::MaterialPackage{std::move(source), "Pkg.unitypackage", std::move(sha)};
    }
    return r;
  }
};

TEST_F(KelmRecipeOperationsTest, MaterialPlanIsTheResolvedPlanUnderItsDigest) {
  EXPECT_TRUE(routes->installed().recipes->commands_available());
  const auto answered = call("recipeMaterialPlan", "query", R"({"schemaVersion":"0.1","recipeId":"r-1"})");
  ASSERT_EQ(outcome_text(answered), "ok");
  const json::Value& plan = *answered->get("plan");
  EXPECT_EQ(plan.get("recipeId")->as_string(), "r-1");
  EXPECT_TRUE(plan.get("ready")->as_bool());
  EXPECT_EQ(plan.get("planDigest")->as_string(), orchestrator::build_recipe_material_plan(*service, "r-1", {})->plan_digest);
  EXPECT_EQ(plan.get("materials")->as_array().size(), 2u);

  adapter->recipe_candidates[1] = resolution("dress", "", "", RecipeMaterialStatus::material_missing);
  const auto unresolved = call("recipeMaterialPlan", "query", R"({"schemaVersion":"0.1","recipeId":"r-1"})");
  EXPECT_FALSE(unresolved->get("plan")->get("ready")->as_bool());
  EXPECT_EQ(outcome("recipeMaterialPlan", "query", R"({"schemaVersion":"0.1","recipeId":"r-2"})"),
            "recipe_missing: The saved Recipe is no longer available.");
}

TEST_F(KelmRecipeOperationsTest, PrepareRecipeCreatesTheLineAndSubmitsItsPreparation) {
  const auto answered = call("prepareRecipe", "command",
                             R"({"schemaVersion":"0.1","recipeId":"r-1","editorPath":"/editors/2022.3.22f1"})");
  ASSERT_EQ(outcome_text(answered), "ok");
  const std::string run_id = answered->get("runId")->as_string();
  EXPECT_TRUE(run_id.starts_with("n3-"));
  EXPECT_FALSE(answered->get("taskId")->as_string().empty());
  auto run = orchestrator::load_production_run(*service, run_id);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->recipe_id, "r-1");

  // Unresolved materials refuse before any line is stored.
  adapter->recipe_candidates[1] = resolution("dress", "", "", RecipeMaterialStatus::material_missing);
  const auto refused = call("prepareRecipe", "command",
                            R"({"schemaVersion":"0.1","recipeId":"r-1","editorPath":"/editors/2022.3.22f1"})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "telvo.kelm_production.recipe_materials_unresolved");
}

TEST_F(KelmRecipeOperationsTest, LineMethodsAnswerTheRecipeRulesNotUnavailable) {
  store_line("n3-a", "ready", "failed");
  const std::string hex(64, 'a');
  struct Case {
    std::string verb;
    std::string kind;
    std::string params;
  };
  const std::vector<Case> cases = {
      {"recipeApplyPlan", "query", R"({"schemaVersion":"0.1","runId":"n3-a","recipeId":"r-1"})"},
      {"saveRecipe", "command", R"({"schemaVersion":"0.1","runId":"n3-a","title":"Mine"})"},
  };
  for (const Case& c : cases) {
    const std::string got = outcome(c.verb, c.kind, c.params);
    EXPECT_NE(got, "ok") << c.verb;
    EXPECT_NE(got, "unavailable") << c.verb;
  }
  // Applying is admitted onto the lane; the task refuses the stale plan digest.
  const auto applied = call("applyRecipe", "command",
                            R"({"schemaVersion":"0.1","runId":"n3-a","recipeId":"r-1","planDigest":")" + hex +
                                R"(","choice":"recipe_wins"})");
  ASSERT_EQ(outcome_text(applied), "ok");
  const std::string task_id = applied->get("taskId")->as_string();
  EXPECT_EQ(events->task_events(task_id).back().state, orchestrator::TaskState::failed);
  EXPECT_NE(stored(task_id).error->code, kelm_production_unavailable_error().code);
}

}  // namespace recipe_methods_test
}  // namespace telvo::provider_host::test
