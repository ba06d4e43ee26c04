// Conflicts, retained outfits, the selection for each choice and the apply target.
#include <gtest/gtest.h>

#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_recipe/recipe_apply_plan.hpp"

namespace telvo::orchestrator {
namespace {

OutfitSelection outfit_selection(std::string source, std::string prefab, std::string toggle, bool active = false) {
  OutfitSelection o;
  o.source_id = std::move(source);
  o.prefab_path = std::move(prefab);
  o.toggle_name = std::move(toggle);
  o.active = active;
  return o;
}

RecipeApplyPlan plan_of(std::vector<OutfitSelection> recipe, std::vector<OutfitSelection> current) {
  RecipeApplyPlan plan;
  plan.avatar_global_object_id = "gid";
  plan.plan_digest = std::string(40, 'c') + std::string(24, 'd');
  plan.recipe_selection = {"Assets/A.prefab", std::move(recipe)};
  plan.current_selection = {"Assets/A.prefab", std::move(current)};
  plan.can_apply = true;
  return plan;
}

TEST(RecipeApplyConflicts, ComparesFieldsInOrderAndSkipsABlankToggle) {
  PreparedSource dress;
  dress.source_id = "s-dress";
  dress.name = "Dress.unitypackage";
  RecipeApplyPlan plan = plan_of({outfit_selection("s-dress", "Assets/D.prefab", "  ", true), outfit_selection("s-new", "Assets/N.prefab", "N")},
                                 {outfit_selection("s-dress", "Assets/D.prefab", "Dress", false), outfit_selection("s-hat", "Assets/H.prefab", "H")});
  plan.recipe_selection.outfits[0].mode = BindingMode::attach_to_bone;
  plan.recipe_selection.outfits[0].bone = "Hips";
  add_recipe_apply_conflicts(plan, {dress});
  ASSERT_EQ(plan.conflicts.size(), 3u);
  EXPECT_EQ(plan.conflicts[0].field, "mode");
  EXPECT_EQ(plan.conflicts[0].current, json::Value("merge_armature"));
  EXPECT_EQ(plan.conflicts[0].incoming, json::Value("attach_to_bone"));
  EXPECT_EQ(plan.conflicts[0].package_name, "Dress.unitypackage");
  EXPECT_EQ(plan.conflicts[1].field, "bone");
  EXPECT_EQ(plan.conflicts[2].field, "active");
  EXPECT_FALSE(plan.overlay_blocker.has_value());
  EXPECT_EQ(count_retained_outfits(plan.current_selection, plan.recipe_selection), 1u);
  EXPECT_EQ(count_retained_outfits(plan.current_selection, AssemblySelection{}), 2u);

  RecipeApplyPlan other = plan_of({outfit_selection("s-dress", "Assets/Other.prefab", "D")}, {outfit_selection("s-dress", "Assets/D.prefab", "D")});
  add_recipe_apply_conflicts(other, {});
  EXPECT_TRUE(other.conflicts.empty());
  ASSERT_TRUE(other.overlay_blocker.has_value());
  EXPECT_TRUE(other.overlay_blocker->starts_with("One material points to a different prefab."));
}

TEST(RecipeApplySelection, ChoicesAndRefusals) {
  const RecipeApplyPlan plan = plan_of({outfit_selection("s-dress", "Assets/D.prefab", " ", true), outfit_selection("s-new", "Assets/N.prefab", "N")},
                                       {outfit_selection("s-dress", "Assets/D.prefab", "Dress"), outfit_selection("s-hat", "Assets/H.prefab", "H")});
  const auto recipe_wins = require_recipe_inputs_resolved(plan, RecipeApplyChoice::recipe_wins);
  ASSERT_TRUE(recipe_wins.has_value());
  ASSERT_EQ(recipe_wins->outfits.size(), 3u);
  EXPECT_TRUE(recipe_wins->outfits[0].active);
  EXPECT_EQ(recipe_wins->outfits[0].toggle_name, "Dress");  // a blank recipe toggle keeps the avatar's
  EXPECT_EQ(recipe_wins->outfits[2].source_id, "s-new");
  const auto avatar_wins = require_recipe_inputs_resolved(plan, RecipeApplyChoice::avatar_wins);
  EXPECT_FALSE(avatar_wins->outfits[0].active);
  EXPECT_EQ(require_recipe_inputs_resolved(plan, RecipeApplyChoice::new_avatar)->outfits, plan.recipe_selection.outfits);

  // Only the changed outfits are written, except for a new avatar.
  const RecipeApplyTarget kept = build_recipe_apply_target(plan, RecipeApplyChoice::avatar_wins, *avatar_wins);
  EXPECT_EQ(kept.write_source_ids, std::vector<std::string>{"s-new"});
  EXPECT_FALSE(kept.new_avatar_key.has_value());
  const RecipeApplyTarget fresh =
      build_recipe_apply_target(plan, RecipeApplyChoice::new_avatar, plan.recipe_selection);
  EXPECT_EQ(fresh.new_avatar_key, "recipe-" + std::string(24, 'c'));
  EXPECT_EQ(fresh.write_source_ids, (std::vector<std::string>{"s-dress", "s-new"}));
  EXPECT_EQ(fresh.avatar_global_object_id, "gid");

  RecipeApplyPlan blocked = plan;
  blocked.overlay_blocker = "Blocked.";
  EXPECT_EQ(kelm_error_detail(require_recipe_inputs_resolved(blocked, RecipeApplyChoice::recipe_wins).error()), "Blocked.");
  EXPECT_TRUE(require_recipe_inputs_resolved(blocked, RecipeApplyChoice::new_avatar).has_value());
  RecipeApplyPlan unresolved = plan;
  unresolved.can_apply = false;
  EXPECT_EQ(require_recipe_inputs_resolved(unresolved, RecipeApplyChoice::new_avatar).error().code,
            "telvo.kelm_production.recipe_inputs_unresolved");
}

}  // namespace
}  // namespace telvo::orchestrator
