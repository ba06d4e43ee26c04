#include "orchestrator/kelm_recipe/recipe_apply_plan.hpp"

#include <set>
#include <string_view>

#include "core/unicode_text.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {

namespace {

constexpr std::string_view kOutfitPrefabBlocker =
    "One material points to a different prefab. Resolve the object target or use a new Avatar; value priority "
    "cannot substitute an object.";

const OutfitSelection* first_with_source(const std::vector<OutfitSelection>& outfits, std::string_view source_id) {
  for (const OutfitSelection& outfit : outfits) {
    if (outfit.source_id == source_id) return &outfit;
  }
  return nullptr;
}

json::Value mode_value(BindingMode mode) { return json::Value(json::enum_name(mode)); }

}  // namespace

void add_recipe_apply_conflicts(RecipeApplyPlan& plan, const std::vector<PreparedSource>& sources) {
  for (const OutfitSelection& incoming : plan.recipe_selection.outfits) {
    const OutfitSelection* current = first_with_source(plan.current_selection.outfits, incoming.source_id);
    if (!current) continue;
    if (current->prefab_path != incoming.prefab_path) {
      plan.overlay_blocker = std::string(kOutfitPrefabBlocker);
      continue;
    }
    std::string package_name;
    for (const PreparedSource& source : sources) {
      if (source.source_id == incoming.source_id) {
        package_name = source.name;
        break;
      }
    }
    const bool keep_toggle = core::is_blank_text(incoming.toggle_name);
    const std::pair<const char*, std::pair<json::Value, json::Value>> fields[] = {
        {"mode", {mode_value(current->mode), mode_value(incoming.mode)}},
        {"bone", {json::Value(current->bone), json::Value(incoming.bone)}},
        {"toggleName", {json::Value(current->toggle_name), json::Value(incoming.toggle_name)}},
        {"active", {json::Value(current->active), json::Value(incoming.active)}},
        {"saved", {json::Value(current->saved), json::Value(incoming.saved)}},
        {"group", {json::Value(current->group), json::Value(incoming.group)}},
    };
    for (const auto& field : fields) {
      if (field.second.first == field.second.second) continue;
      if (keep_toggle && std::string_view(field.first) == "toggleName") continue;
      plan.conflicts.push_back(RecipeApplyConflict{incoming.source_id, package_name, field.first, field.second.first,
                                                   field.second.second});
    }
  }
}

std::uint64_t count_retained_outfits(const AssemblySelection& current, const AssemblySelection& recipe) {
  std::uint64_t retained = 0;
  for (const OutfitSelection& outfit : current.outfits) {
    if (!first_with_source(recipe.outfits, outfit.source_id)) ++retained;
  }
  return retained;
}

Result<AssemblySelection, core::AppErrorV1> require_recipe_inputs_resolved(const RecipeApplyPlan& plan,
                                                                           RecipeApplyChoice choice) {
  if (!plan.can_apply) {
    return unexpected(build_kelm_production_error(
        kelm_codes::recipe_inputs_unresolved,
        "Review missing materials and prefabs, then prepare and inspect them before applying this Recipe."));
  }
  if (choice == RecipeApplyChoice::new_avatar) return plan.recipe_selection;
  if (plan.overlay_blocker) return unexpected(build_kelm_production_error(kelm_codes::recipe_target_ambiguous, *plan.overlay_blocker));
  AssemblySelection merged = plan.current_selection;
  for (const OutfitSelection& incoming : plan.recipe_selection.outfits) {
    OutfitSelection* existing = nullptr;
    for (OutfitSelection& outfit : merged.outfits) {
      if (outfit.source_id == incoming.source_id) {
        existing = &outfit;
        break;
      }
    }
    if (!existing) {
      merged.outfits.push_back(incoming);
    } else if (choice == RecipeApplyChoice::recipe_wins) {
      std::string toggle = core::is_blank_text(incoming.toggle_name) ? existing->toggle_name : incoming.toggle_name;
      *existing = incoming;
      existing->toggle_name = std::move(toggle);
    }
  }
  return merged;
}

RecipeApplyTarget build_recipe_apply_target(const RecipeApplyPlan& plan, RecipeApplyChoice choice,
                                            const AssemblySelection& selection) {
  RecipeApplyTarget target;
  target.avatar_global_object_id = plan.avatar_global_object_id;
  const bool new_avatar = choice == RecipeApplyChoice::new_avatar;
  if (new_avatar) target.new_avatar_key = "recipe-" + plan.plan_digest.substr(0, 24);
  for (const OutfitSelection& outfit : selection.outfits) {
    bool unchanged = false;
    if (!new_avatar) {
      for (const OutfitSelection& current : plan.current_selection.outfits) unchanged = unchanged || current == outfit;
    }
    if (!unchanged) target.write_source_ids.push_back(outfit.source_id);
  }
  return target;
}

}  // namespace telvo::orchestrator
