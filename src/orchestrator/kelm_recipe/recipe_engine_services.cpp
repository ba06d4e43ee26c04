#include "orchestrator/kelm_recipe/recipe_engine_services.hpp"

#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_recipe/recipe_materials.hpp"
#include "orchestrator/kelm_recipe/recipe_origins.hpp"
#include "orchestrator/kelm_recipe/saved_recipe_store.hpp"

namespace telvo::orchestrator {

Result<LoadedRecipe, core::AppErrorV1> SavedRecipeEngineServices::load_recipe_and_origin(
    KelmProductionService& service, std::string_view recipe_id) {
  const SavedRecipeStore store{service.root(), [&service] { return service.clock().now_timestamp(); }};
  auto recipe = orchestrator::load_recipe_and_origin(store, recipe_id);
  if (!recipe) return unexpected(std::move(recipe).error());
  LoadedRecipe loaded;
  loaded.recipe = std::move(*recipe);
  if (auto file = read_recipe_origin_file(store, recipe_id); file && file->parsed) loaded.origin = std::move(file->parsed);
  return loaded;
}

Result<std::vector<RecipeMaterialResolution>, core::AppErrorV1> SavedRecipeEngineServices::apply_recipe_material_choices(
    const ProductionRecipe& recipe, std::span<const HeldPackage> held,
    const std::map<std::string, std::string>& choices) {
  return orchestrator::apply_recipe_material_choices(recipe, held, {}, choices);
}

Result<std::map<std::string, std::string>, core::AppErrorV1> SavedRecipeEngineServices::require_recipe_materials_resolved(
    std::span<const RecipeMaterialResolution> materials) {
  return orchestrator::require_recipe_materials_resolved(materials);
}

Result<RecipeResolution, core::AppErrorV1> SavedRecipeEngineServices::resolve_recipe_materials(
    const ProductionRecipe& recipe, const ProductionRun& run, std::span<const RecipeMaterialResolution> materials) {
  return orchestrator::resolve_recipe_materials(recipe, run, materials);
}

}  // namespace telvo::orchestrator
