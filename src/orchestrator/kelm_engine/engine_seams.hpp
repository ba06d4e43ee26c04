// What the production engine needs of the recipe and saved-fit code, whose own code comes later:
// loading a recipe and resolving its materials against a line (the inspection of a recipe line),
// the fits a recipe or the fits store applies to a selection (assembly and its plan). The defaults
// stand in until then: every recipe is "recipe_missing" (which an inspection passes over) and no
// fit applies.
//
// Implementations are shared by every production task and query thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/recipe_plan_records.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"

namespace telvo::orchestrator {

class KelmProductionService;

// A package that can satisfy a recipe material: its source, package name, bare SHA-256 hex digest
// and BOOTH product ids (none for packages taken from prepared sources).
struct HeldPackage {
  std::string source_id;
  std::string package_name;
  std::string sha256;
  std::vector<std::string> booth_product_ids;
  friend bool operator==(const HeldPackage&, const HeldPackage&) = default;
};

struct LoadedRecipe {
  ProductionRecipe recipe;
  std::optional<RecipeOrigin> origin;
};

// A recipe resolved against a line: what replaces its selection, adjustments and differences.
struct RecipeResolution {
  std::vector<RecipeDifference> differences;
  std::optional<AssemblySelection> selection;
  std::optional<RecipeAdjustments> adjustments;
};

class KelmRecipeServices {
 public:
  virtual ~KelmRecipeServices() = default;
  virtual Result<LoadedRecipe, core::AppErrorV1> load_recipe_and_origin(KelmProductionService& service,
                                                                        std::string_view recipe_id);
  virtual Result<std::vector<RecipeMaterialResolution>, core::AppErrorV1> apply_recipe_material_choices(
      const ProductionRecipe& recipe, std::span<const HeldPackage> held,
      const std::map<std::string, std::string>& choices);
  // Material id -> sourceId once every material is "ready".
  virtual Result<std::map<std::string, std::string>, core::AppErrorV1> require_recipe_materials_resolved(
      std::span<const RecipeMaterialResolution> materials);
  virtual Result<RecipeResolution, core::AppErrorV1> resolve_recipe_materials(
      const ProductionRecipe& recipe, const ProductionRun& run, std::span<const RecipeMaterialResolution> materials);
};

class KelmFitServices {
 public:
  virtual ~KelmFitServices() = default;
  // The fits that the selection's outfits take, in outfit order: an outfit's recipe fit (from
  // `recipe_fits`) first, else its saved fit. The one place an outfit's fit is chosen.
  virtual std::vector<AppliedFit> load_applied_fits(KelmProductionService& service, const ProductionRun& run,
                                                    const AssemblySelection& selection,
                                                    std::span<const RecipeFit> recipe_fits);
};

}  // namespace telvo::orchestrator
