// Building a recipe from a production line whose assembly was inspected, and the assembly
// selection a recipe asks for once every material has a source. Both run the header check on
// what they work with and return its error unchanged.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/kelm_production/selection_records.hpp"

namespace telvo::orchestrator {

// Reads the inspection facts in the run's `result` ("observedSelection", "usedSourceIds",
// "packageVersions"); the recipe is "0.6" when the adjustments enable the optimizer, else "0.5".
Result<ProductionRecipe, core::AppErrorV1> capture_recipe_from_run(const ProductionRun& run, const std::string& recipe_id,
                                                                   const std::string& title,
                                                                   std::optional<RecipeAdjustments> adjustments);

// `material_sources`: material id -> source id. "recipe_material_missing" when a material has none.
Result<AssemblySelection, core::AppErrorV1> recipe_assembly_selection(
    const ProductionRecipe& recipe, const std::map<std::string, std::string>& material_sources);

}  // namespace telvo::orchestrator
