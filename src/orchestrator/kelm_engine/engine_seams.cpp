#include "orchestrator/kelm_engine/engine_seams.hpp"

#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {

namespace {
core::AppErrorV1 recipe_missing() {
  return build_kelm_production_error(kelm_codes::recipe_missing, "The saved Recipe is no longer available.");
}
}  // namespace

Result<LoadedRecipe, core::AppErrorV1> KelmRecipeServices::load_recipe_and_origin(KelmProductionService&,
                                                                                  std::string_view) {
  return unexpected(recipe_missing());
}

Result<std::vector<RecipeMaterialResolution>, core::AppErrorV1> KelmRecipeServices::apply_recipe_material_choices(
    const ProductionRecipe&, std::span<const HeldPackage>, const std::map<std::string, std::string>&) {
  return unexpected(recipe_missing());
}

Result<std::map<std::string, std::string>, core::AppErrorV1> KelmRecipeServices::require_recipe_materials_resolved(
    std::span<const RecipeMaterialResolution>) {
  return unexpected(recipe_missing());
}

Result<RecipeResolution, core::AppErrorV1> KelmRecipeServices::resolve_recipe_materials(
    const ProductionRecipe&, const ProductionRun&, std::span<const RecipeMaterialResolution>) {
  return unexpected(recipe_missing());
}

std::vector<AppliedFit> KelmFitServices::load_applied_fits(KelmProductionService&, const ProductionRun&,
                                                           const AssemblySelection&, std::span<const RecipeFit>) {
  return {};
}

}  // namespace telvo::orchestrator
