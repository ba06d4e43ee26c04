#include "orchestrator/kelm_recipe/recipe_lines.hpp"

#include <algorithm>

#include "core/json_codec.hpp"
#include "orchestrator/kelm_engine/assembly_flow.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_engine/run_text.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/selection_validation.hpp"
#include "orchestrator/kelm_recipe/recipe_apply_plan.hpp"
#include "orchestrator/kelm_recipe/recipe_digests.hpp"
#include "orchestrator/kelm_recipe/recipe_materials.hpp"
#include "orchestrator/kelm_recipe/recipe_origins.hpp"
#include "orchestrator/kelm_recipe/recipe_scene_compare.hpp"

namespace telvo::orchestrator {

namespace {

Result<json::Value, core::AppErrorV1> value_of(const auto& record) {
  auto value = json::to_value(record);
  if (!value) return unexpected(build_recipe_serialize_failed(value.error().message));
  return std::move(*value);
}

}  // namespace

SavedRecipeStore saved_recipe_store_of(const KelmProductionService& service) {
  return SavedRecipeStore{service.root(), [&service] { return service.clock().now_timestamp(); }};
}

Result<RecipeMaterialPlan, core::AppErrorV1> build_recipe_material_plan(KelmProductionService& service,
                                                                        std::string_view recipe_id,
                                                                        const std::map<std::string, std::string>& choices) {
  TELVO_TRY(const ProductionRecipe recipe, load_recipe_and_origin(saved_recipe_store_of(service), recipe_id));
  RecipeMaterialPlan plan;
  plan.recipe_id = std::string(recipe_id);
  TELVO_TRY(plan.materials, service.unity_adapter().find_recipe_material_candidates(recipe, choices));
  plan.material_choices = choices;
  plan.ready = std::all_of(plan.materials.begin(), plan.materials.end(),
                           [](const RecipeMaterialResolution& r) { return r.status == RecipeMaterialStatus::ready; });
  json::Object bound;
  TELVO_TRY(json::Value recipe_value, value_of(recipe));
  TELVO_TRY(json::Value plan_value, value_of(plan));
  bound.insert("recipe", std::move(recipe_value));
  bound.insert("plan", std::move(plan_value));
  plan.plan_digest = std::string(bare_recipe_digest(digest_json_value(json::Value(std::move(bound)))));
  return plan;
}

Result<void, core::AppErrorV1> create_run_from_recipe(KelmProductionService& service, std::string_view run_id,
                                                      std::string_view recipe_id, std::string_view editor_path,
                                                      const std::map<std::string, std::string>& choices) {
  TELVO_TRY(const ProductionRecipe recipe, load_recipe_and_origin(saved_recipe_store_of(service), recipe_id));
  TELVO_TRY(const ProductionEditor editor, service.unity_adapter().select_production_editor(editor_path));
  if (editor.version != recipe.editor_version) {
    return unexpected(build_kelm_production_error(
        kelm_codes::recipe_editor_mismatch,
        "This Recipe was made with Unity " + recipe.editor_version + ". Select that exact Editor to reproduce it."));
  }
  TELVO_TRY(RecipeMaterialPlan plan, build_recipe_material_plan(service, recipe_id, choices));
  using SourceMap = std::map<std::string, std::string>;
  TELVO_TRY(SourceMap sources, require_recipe_materials_resolved(plan.materials));
  std::vector<SourceChoice> source_choices =
      build_recipe_source_choices(recipe.materials, sources, recipe.avatar.material_id, recipe.outfits);
  TELVO_TRY_VOID(create_production_run(service, run_id, std::move(source_choices), editor_path));

  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  run.recipe_id = std::string(recipe_id);
  run.recipe_source_hashes.clear();
  for (auto& [source_id, sha256] : collect_source_digest_pairs(plan.materials)) {
    run.recipe_source_hashes[source_id] = sha256;
  }
  run.recipe_materials = std::move(plan.materials);
  run.recipe_material_sources = std::move(sources);
  run.material_choices = choices;
  run.package_pins = recipe.packages;
  run.recipe_adjustments = recipe.adjustments;
  return save_production_run(service, run);
}

Result<void, core::AppErrorV1> apply_recipe_to_run(KelmProductionService& service, std::string_view run_id,
                                                   std::string_view recipe_id,
                                                   const std::optional<std::string>& avatar_global_object_id,
                                                   RecipeApplyChoice choice, std::string_view plan_digest,
                                                   const std::map<std::string, std::string>& choices,
                                                   bool recipe_differences_confirmed, const TaskHandle& task) {
  TELVO_TRY(const RecipeApplyPlan plan,
            build_recipe_apply_plan(service, run_id, recipe_id, avatar_global_object_id, choices));
  if (!plan.recipe_differences.empty() && !recipe_differences_confirmed) {
    return unexpected(build_kelm_production_error(
        kelm_codes::recipe_differences_confirmation_required,
        "Confirm the exact Recipe differences in the reviewed plan before application."));
  }
  if (plan.plan_digest != plan_digest) {
    return unexpected(
        build_kelm_production_error(kelm_codes::plan_drift, "The Recipe or Avatar changed. Review their differences again."));
  }
  TELVO_TRY(StoredRecipeDocument document, load_saved_recipe(saved_recipe_store_of(service), recipe_id));
  TELVO_TRY_MAP(const ProductionRecipe recipe, json::from_value<ProductionRecipe>(std::move(document.recipe)),
                stored_recipe_invalid_error);
  TELVO_TRY(AssemblySelection selection, require_recipe_inputs_resolved(plan, choice));
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  TELVO_TRY(run.recipe_material_sources, require_recipe_materials_resolved(plan.materials));
  TELVO_TRY(RecipeResolution resolution, resolve_recipe_materials(recipe, run, plan.materials));
  run.recipe_materials = plan.materials;
  run.material_choices = choices;
  run.recipe_differences = plan.recipe_differences;
  run.recipe_id = std::string(recipe_id);
  run.package_pins = recipe.packages;
  TELVO_TRY_VOID(validate_assembly_selection(run, selection, false));

  AssemblyRequest request;
  request.apply_target = build_recipe_apply_target(plan, choice, selection);
  const std::vector<RecipeFit> no_fits;
  const std::vector<RecipeFit>& recipe_fits = resolution.adjustments ? resolution.adjustments->fits : no_fits;
  request.applied_fits = service.fits().load_applied_fits(service, run, selection, recipe_fits);
  request.selection = std::move(selection);
  request.adjustments = std::move(resolution.adjustments);
  request.confirmed_digest = std::string(plan_digest);
  request.new_base = false;
  return run_assembly_sequence(service, std::move(run), std::move(request), task);
}

core::AppErrorV1 stored_recipe_invalid_error(json::ReadError) {
  return build_kelm_production_error(kelm_codes::recipe_scene_unverified, "Invalid stored Recipe.");
}

core::AppErrorV1 recipe_comparison_unbound_error(json::WriteError) {
  return build_kelm_production_error(kelm_codes::recipe_scene_unverified, "Could not bind the Recipe comparison.");
}

}  // namespace telvo::orchestrator
