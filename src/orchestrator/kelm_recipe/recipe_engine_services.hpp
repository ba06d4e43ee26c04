// The production engine's recipe services over the saved recipe store and the recipe material
// resolution: loading a recipe with its origin reads the effective recipe (products received
// with a share filled in) and the origin file when one reads; material choices run over the
// packages the engine passes (a line's prepared sources, so no BOOTH product is owned there).
// Which fit an outfit takes is the engine's fits seam, not a recipe service.
//
// Shared by every production task and query thread; holds no state.
#pragma once

#include <string_view>

#include "orchestrator/kelm_engine/engine_seams.hpp"

namespace telvo::orchestrator {

class SavedRecipeEngineServices final : public KelmRecipeServices {
 public:
  Result<LoadedRecipe, core::AppErrorV1> load_recipe_and_origin(KelmProductionService& service,
                                                                std::string_view recipe_id) override;
  Result<std::vector<RecipeMaterialResolution>, core::AppErrorV1> apply_recipe_material_choices(
      const ProductionRecipe& recipe, std::span<const HeldPackage> held,
      const std::map<std::string, std::string>& choices) override;
  Result<std::map<std::string, std::string>, core::AppErrorV1> require_recipe_materials_resolved(
      std::span<const RecipeMaterialResolution> materials) override;
  Result<RecipeResolution, core::AppErrorV1> resolve_recipe_materials(
      const ProductionRecipe& recipe, const ProductionRun& run,
      std::span<const RecipeMaterialResolution> materials) override;
};

}  // namespace telvo::orchestrator
