// Binding a recipe's materials to packages the user holds, and comparing a recipe with an
// inspected line. Material choices pick, per material, an exact package, a uniquely named or
// single package of its BOOTH product, or the user's choice among that product's packages, and
// give each material its status. Readiness yields the source of every material once all are
// ready. Reconciliation reports what differs between the recipe and the line (changed package
// files, remapped or missing prefabs, missing fit objects and lighting materials) and gives the
// selection and the adjustments that still apply. The receipt check bounds the prefab and
// material evidence that the editor returns for recipes.
//
// Pure functions of their arguments; any thread. The first failure decides; nothing is stored.
#pragma once

#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/engine_seams.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/recipe_plan_records.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"

namespace telvo::orchestrator {

// BOOTH product id -> the names of its downloadable files, for every owned product.
using OwnedDownloadNames = std::map<std::string, std::vector<std::string>>;

// One resolution per recipe material, in the recipe's order. `choices`: material id -> source id.
Result<std::vector<RecipeMaterialResolution>, core::AppErrorV1> apply_recipe_material_choices(
    const ProductionRecipe& recipe, std::span<const HeldPackage> held, const OwnedDownloadNames& owned_download_names,
    const std::map<std::string, std::string>& choices);

// Material id -> resolved source id once every resolution is "ready"; otherwise
// "recipe_materials_unresolved" with the whole list as "materials" and the suggested action.
Result<std::map<std::string, std::string>, core::AppErrorV1> require_recipe_materials_resolved(
    std::span<const RecipeMaterialResolution> resolutions);

// The recipe compared with the run's inspection; `resolutions` hold one entry per recipe material.
Result<RecipeResolution, core::AppErrorV1> resolve_recipe_materials(const ProductionRecipe& recipe,
                                                                    const ProductionRun& run,
                                                                    std::span<const RecipeMaterialResolution> resolutions);

// "receipt_invalid" when the prefab or material evidence of an inspection result is out of bounds.
Result<void, core::AppErrorV1> check_recipe_inspection_receipt(const json::Value& data);

// (material id, resolved source id) per resolution with a resolved package, in order.
std::vector<std::pair<std::string, std::string>> collect_material_source_pairs(
    std::span<const RecipeMaterialResolution> resolutions);
// (resolved source id, resolved sha256) per resolution with a resolved package, in order.
std::vector<std::pair<std::string, std::string>> collect_source_digest_pairs(
    std::span<const RecipeMaterialResolution> resolutions);
// Keeps the sources that some resolved package names with the same digest ("sha256:" ignored).
void retain_sources_matching_resolutions(std::vector<PreparedSource>& sources,
                                         std::span<const RecipeMaterialResolution> resolutions);

// Compact JSON text of a resolution list ("" when it cannot be written).
std::string write_recipe_material_resolution_list(std::span<const RecipeMaterialResolution> resolutions);

}  // namespace telvo::orchestrator
