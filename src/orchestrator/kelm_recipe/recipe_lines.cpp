#include "orchestrator/kelm_recipe/recipe_lines.hpp"

#include <algorithm>

#include "core/json_codec.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_engine/run_text.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_recipe/recipe_digests.hpp"
#include "orchestrator/kelm_recipe/recipe_materials.hpp"
#include "orchestrator/kelm_recipe/recipe_origins.hpp"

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
        "recipe_editor_mismatch",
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

core::AppErrorV1 stored_recipe_invalid_error(json::ReadError) {
  return build_kelm_production_error("recipe_scene_unverified", "Invalid stored Recipe.");
}

core::AppErrorV1 recipe_comparison_unbound_error(json::ReadError) {
  return build_kelm_production_error("recipe_scene_unverified", "Could not bind the Recipe comparison.");
}

}  // namespace telvo::orchestrator
