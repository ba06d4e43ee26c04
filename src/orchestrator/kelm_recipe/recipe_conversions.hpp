// Per-element conversions between line records and recipe records: an observed outfit to a
// recipe outfit, a recipe outfit to the outfit selection it asks for, a recipe material to the
// line's sources that hold its package, a recipe material to its entry of a share plan, a share
// plan entry to the BOOTH product it is shared with, and an applied fit to its reference.
//
// Pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/fit_records.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/recipe_plan_records.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"

namespace telvo::orchestrator {

// `sha256` without one leading "sha256:".
std::string_view strip_sha256_prefix(std::string_view sha256);

// "recipe_invalid" when the outfit's source is none of `sources`. `material_of_source` holds a
// material id for every source an observed outfit uses (the capture assigns one to each).
Result<RecipeOutfit, core::AppErrorV1> capture_recipe_outfit(
    const OutfitSelection& outfit, const std::vector<PreparedSource>& sources,
    const std::map<std::string, std::string>& material_of_source, const std::vector<PrefabCandidate>& prefabs);

// `source_of_material` holds the chosen source of every recipe material (checked by the caller).
OutfitSelection recipe_outfit_selection(const RecipeOutfit& outfit,
                                        const std::map<std::string, std::string>& source_of_material);

// The ids of the sources whose digest (without "sha256:") equals `digest`, in the line's order.
std::vector<std::string> collect_source_ids_with_digest(const std::vector<PreparedSource>& sources,
                                                        std::string_view digest);

// The valid BOOTH product ids among `candidates[material_id]` (none without an entry), in byte
// order, each once.
std::vector<std::string> valid_booth_candidates(const std::map<std::string, std::vector<std::string>>& candidates,
                                                const std::string& material_id);

// The share plan entry of a material: its id and package name, its valid candidates, and as the
// selected product the first there is of its own boothProductId, the saved choice under its
// sha256 (`saved_choices`), the received source under its id (`received_sources`), the only
// candidate.
RecipeShareMaterial share_recipe_material(const RecipeMaterial& material,
                                          const std::map<std::string, std::vector<std::string>>& candidates,
                                          const std::map<std::string, std::string>& saved_choices,
                                          const std::map<std::string, std::string>& received_sources);

// (material id, BOOTH product id) of a share plan entry: the reviewed choice under its material
// id, else its selected product; "recipe_source_missing" naming its package when neither is there.
Result<std::pair<std::string, std::string>, core::AppErrorV1> share_material_source(
    const RecipeShareMaterial& material, const std::map<std::string, std::string>& reviewed);

// sourceId, fitId and name of an applied fit; its objects stay behind.
FitRef applied_fit_reference(const AppliedFit& fit);

}  // namespace telvo::orchestrator
