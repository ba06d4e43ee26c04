// The recipe apply plan over an assembled line and the application through the assembly
// sequence: refusals in their order, readiness, blockers, digest stability and the target.
#include <string>

#include "orchestrator/kelm_engine/kelm_engine_fixture.hpp"
#include "orchestrator/kelm_recipe/recipe_lines.hpp"
#include "orchestrator/kelm_recipe/recipe_saving.hpp"
#include "orchestrator/kelm_recipe/recipe_scene_compare.hpp"

namespace telvo::orchestrator::test {
namespace {

const std::string kAvatarSha(64, 'f');
const std::string kDressSha(64, 'd');
const char* kAvatarId = "GlobalObjectId_V1-2-avatar";

class RecipeApply : public KelmEngineFixture {
 protected:
  // An assembled line saved as recipe "recipe-1"; the adapter resolves both materials to it.
  void SetUp() override {
    KelmEngineFixture::SetUp();
    adapter->prepared = std::vector<PreparedSource>{
        PreparedSource{"s-avatar", SourceRole::avatar, "Kit.unitypackage", "Kit", "sha256:" + kAvatarSha, {}},
        PreparedSource{"s-outfit", SourceRole::outfit, "Dress.unitypackage", "Dress", "sha256:" + kDressSha, {}}};
    adapter->package_versions = parse_json(R"({"com.vrchat.avatars":"3.7.0","nadena.dev.modular-avatar":"1.10.0"})");
    assemble_line();
    json::Value facts = adapter->facts;
    facts.as_object().insert("usedSourceIds", parse_json(R"(["s-avatar","s-outfit"])"));
    facts.as_object().insert("packageVersions", adapter->package_versions);
    update_run([&](ProductionRun& run) { run.result.as_object().insert("facts", facts); });
    const auto saved = save_run_as_recipe(*service, kRunId, "recipe-1", "Line");
    ASSERT_EQ(outcome_text(saved), "ok");
    const ProductionRecipe recipe = *json::from_value<ProductionRecipe>(saved->recipe);
    for (const RecipeMaterial& m : recipe.materials) {
      RecipeMaterialResolution r;
      r.material_id = m.id;
      r.package_name = m.package_name;
      r.resolved = MaterialPackage{m.sha256 == kAvatarSha ? "s-avatar" : "s-outfit", m.package_name, m.sha256};
      adapter->recipe_candidates.push_back(r);
    }
  }
  template <typename F>
  void update_run(F change) {
    ProductionRun run = stored();
    change(run);
    ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  }
  Result<RecipeApplyPlan, core::AppErrorV1> plan(std::optional<std::string> avatar = std::nullopt) {
    return build_recipe_apply_plan(*service, kRunId, "recipe-1", avatar, {});
  }
};

TEST_F(RecipeApply, PlanOfTheSameLineCanApplyWithAStableDigest) {
  const auto first = plan();
  ASSERT_EQ(outcome_text(first), "ok");
  EXPECT_TRUE(first->can_apply);
  EXPECT_FALSE(first->overlay_blocker.has_value());
  EXPECT_TRUE(first->recipe_differences.empty());
  EXPECT_EQ(first->avatar_global_object_id, kAvatarId);
  EXPECT_EQ(first->avatar_name, "Kit Avatar");
  ASSERT_EQ(first->targets.size(), 1u);
  EXPECT_TRUE(first->targets[0].verified);
  EXPECT_EQ(first->retained_outfits, 0u);
  EXPECT_EQ(first->plan_digest.size(), 64u);
  EXPECT_EQ(plan()->plan_digest, first->plan_digest);

  // Another revision of the stored recipe changes the digest.
  ASSERT_TRUE(rename_saved_recipe(saved_recipe_store_of(*service), "recipe-1", 1, "Renamed").has_value());
  EXPECT_NE(plan()->plan_digest, first->plan_digest);
}

TEST_F(RecipeApply, UnresolvedMaterialGivesAPlanThatCannotApply) {
  adapter->recipe_candidates[1].resolved.reset();
  adapter->recipe_candidates[1].status = RecipeMaterialStatus::material_not_owned;
  const auto unresolved = plan();
  ASSERT_EQ(outcome_text(unresolved), "ok");
  EXPECT_FALSE(unresolved->can_apply);
  EXPECT_TRUE(unresolved->recipe_differences.empty());
  EXPECT_TRUE(unresolved->recipe_selection.outfits.empty());
  EXPECT_EQ(unresolved->overlay_blocker, "Import the resolved packages and inspect them in Unity before applying this Recipe.");
  EXPECT_EQ(outcome_text(apply_recipe_to_run(*service, kRunId, "recipe-1", std::nullopt, RecipeApplyChoice::recipe_wins,
                                             unresolved->plan_digest, {}, false, task())),
            "recipe_inputs_unresolved: Review missing materials and prefabs, then prepare and inspect them before "
            "applying this Recipe.");
}

TEST_F(RecipeApply, RefusalsInTheirOrder) {
  struct Case {
    const char* name;
    std::function<void(ProductionRun&)> change;
    std::optional<std::string> avatar;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"creator patch before the phase",
       [](ProductionRun& run) {
         run.phase = "failed";
         run.result.as_object().find("facts")->as_object().insert("faceTracking", parse_json(R"({"manualReplayRequired":true})"));
       },
       std::nullopt, "face_tracking_manual_replay"},
      {"phase", [](ProductionRun& run) { run.phase = "assembling"; }, std::nullopt,
       "inspect_required: Reinspect the retained Avatar before applying a Recipe."},
      {"editor", [](ProductionRun& run) { run.editor.version = "2022.3.21f1"; }, std::nullopt,
       "recipe_editor_mismatch: The Recipe requires a different Unity Editor. Prepare an independent project with that "
       "Editor."},
      {"package versions", [](ProductionRun& run) { run.result.as_object().remove("packageVersions"); }, std::nullopt,
       "recipe_scene_unverified: Reinspect the installed package versions."},
      {"pinned package absent",
       [](ProductionRun& run) { run.result.as_object().find("packageVersions")->as_object().remove("com.vrchat.avatars"); },
       std::nullopt,
       "recipe_dependency_conflict: com.vrchat.avatars requires 3.7.0; this project has no observed version. Resolve "
       "this dependency before applying the Recipe."},
      {"no identity", [](ProductionRun& run) { run.result.as_object().find("facts")->as_object().remove("avatarGlobalObjectId"); },
       std::nullopt, "recipe_scene_unverified: The actual Avatar object has not been identified."},
      {"unknown target", [](ProductionRun&) {}, std::string("other"),
       "recipe_target_missing: The selected Avatar is not an observed owned object. Reinspect before selecting it."},
  };
  const ProductionRun original = stored();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductionRun run = original;
    c.change(run);
    ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
    const std::string outcome = outcome_text(plan(c.avatar));
    EXPECT_EQ(outcome.substr(0, c.expected.size()), c.expected);
  }
  ASSERT_EQ(outcome_text(save_production_run(*service, original)), "ok");
  ++adapter->content;
  EXPECT_EQ(outcome_text(plan()), "project_drift: The project changed. Reinspect it before comparing the Recipe.");
}

TEST_F(RecipeApply, OwnedAvatarBoundsAndUnverifiedObservation) {
  std::string many = "[";
  for (int i = 0; i < 65; ++i) many += std::string(i ? "," : "") + R"({"globalObjectId":"g)" + std::to_string(i) + R"("})";
  many += "]";
  const ProductionRun original = stored();
  const auto with_avatars = [&](const std::string& avatars) {
    ProductionRun run = original;
    run.result.as_object().find("facts")->as_object().insert("avatars", parse_json(avatars));
    EXPECT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  };
  with_avatars(many);
  EXPECT_EQ(outcome_text(plan()), "recipe_scene_unverified: Too many owned Avatars to select safely.");
  with_avatars(R"([{"globalObjectId":""}])");
  EXPECT_EQ(outcome_text(plan()), "recipe_scene_unverified: An owned Avatar has no usable identity.");
  with_avatars(R"([{"globalObjectId":"g"},{"globalObjectId":"g"}])");
  EXPECT_EQ(outcome_text(plan()), "recipe_scene_unverified: Multiple Avatar observations have the same identity.");
  with_avatars(R"([{"globalObjectId":")" + std::string(kAvatarId) + R"("},{"globalObjectId":"g2","name":"Other"}])");
  const auto listed = plan();
  ASSERT_EQ(outcome_text(listed), "ok");
  ASSERT_EQ(listed->targets.size(), 2u);
  EXPECT_FALSE(listed->targets[1].verified);
  EXPECT_EQ(listed->targets[1].name, "Other");
  EXPECT_EQ(outcome_text(plan("g2")),
            "recipe_scene_unverified: Current object identities and relationships are not verified. Reinspect and "
            "resolve the named scene diagnostics first.");
}

TEST_F(RecipeApply, ApplicationRequiresTheReviewedDigestAndAssembles) {
  const auto reviewed = plan();
  ASSERT_EQ(outcome_text(reviewed), "ok");
  EXPECT_EQ(outcome_text(apply_recipe_to_run(*service, kRunId, "recipe-1", std::nullopt, RecipeApplyChoice::new_avatar,
                                             std::string(64, '0'), {}, false, task())),
            "plan_drift: The Recipe or Avatar changed. Review their differences again.");
  json::Object observed;
  observed.insert("observedSelection", json::to_value(reviewed->recipe_selection).value());
  observed.insert("avatarGlobalObjectId", json::Value("GlobalObjectId_V1-2-new"));
  adapter->facts_by_slot["run_apply_recipe_operation"] = json::Value(std::move(observed));
  const std::size_t before = adapter->targets_given.size();
  ASSERT_EQ(outcome_text(apply_recipe_to_run(*service, kRunId, "recipe-1", std::nullopt, RecipeApplyChoice::new_avatar,
                                             reviewed->plan_digest, {}, false, task())),
            "ok");
  ASSERT_EQ(adapter->targets_given.size(), before + 1);
  const RecipeApplyTarget& target = adapter->targets_given.back();
  EXPECT_EQ(target.new_avatar_key, "recipe-" + reviewed->plan_digest.substr(0, 24));
  EXPECT_EQ(target.write_source_ids, std::vector<std::string>{"s-outfit"});
  const ProductionRun run = stored();
  EXPECT_EQ(run.recipe_id, "recipe-1");
  EXPECT_EQ(run.recipe_material_sources.size(), 2u);
}

}  // namespace
}  // namespace telvo::orchestrator::test
