#include "provider_host/families/kelm_production/recipe_methods.hpp"

#include <string>

#include "core/json_record.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_recipe/recipe_lines.hpp"
#include "orchestrator/kelm_recipe/recipe_saving.hpp"
#include "orchestrator/kelm_recipe/recipe_scene_compare.hpp"

namespace telvo::provider_host {

using orchestrator::KelmProductionService;
using orchestrator::TaskHandle;

namespace {

// The plan records are plain data: writing them cannot fail.
template <typename Record>
json::Value plan_value(const Record& record) {
  return core::cant_fail(json::to_value(record), "plain plan record");
}

}  // namespace

KelmValueResult KelmRecipeOperations::build_recipe_material_plan(
    KelmProductionService& service, std::string_view recipe_id,
    const std::map<std::string, std::string>& material_choices) {
  TELVO_TRY(orchestrator::RecipeMaterialPlan plan,
            orchestrator::build_recipe_material_plan(service, recipe_id, material_choices));
  return plan_value(plan);
}

KelmValueResult KelmRecipeOperations::build_recipe_apply_plan(
    KelmProductionService& service, std::string_view run_id, std::string_view recipe_id,
    const std::optional<std::string>& avatar_global_object_id,
    const std::map<std::string, std::string>& material_choices) {
  TELVO_TRY(orchestrator::RecipeApplyPlan plan,
            orchestrator::build_recipe_apply_plan(service, run_id, recipe_id, avatar_global_object_id,
                                                  material_choices));
  return plan_value(plan);
}

Result<orchestrator::StoredRecipeDocument, core::AppErrorV1> KelmRecipeOperations::save_run_as_recipe(
    KelmProductionService& service, std::string_view run_id, std::string_view recipe_id, std::string_view title) {
  return orchestrator::save_run_as_recipe(service, run_id, std::string(recipe_id), std::string(title));
}

KelmDoneResult KelmRecipeOperations::create_run_from_recipe(
    KelmProductionService& service, std::string_view run_id, std::string_view recipe_id, std::string_view editor_path,
    const std::map<std::string, std::string>& material_choices) {
  return orchestrator::create_run_from_recipe(service, run_id, recipe_id, editor_path, material_choices);
}

KelmDoneResult KelmRecipeOperations::apply_recipe_to_run(
    KelmProductionService& service, std::string_view run_id, std::string_view recipe_id,
    const std::optional<std::string>& avatar_global_object_id, orchestrator::RecipeApplyChoice choice,
    std::string_view plan_digest, const std::map<std::string, std::string>& material_choices,
    bool recipe_differences_confirmed, const TaskHandle& task) {
  return orchestrator::apply_recipe_to_run(service, run_id, recipe_id, avatar_global_object_id, choice, plan_digest,
                                           material_choices, recipe_differences_confirmed, task);
}

std::shared_ptr<KelmRecipeMethods> make_kelm_recipe_operations() { return std::make_shared<KelmRecipeOperations>(); }

}  // namespace telvo::provider_host
