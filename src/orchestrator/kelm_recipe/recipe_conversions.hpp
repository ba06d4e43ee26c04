// Per-element conversions between line records and recipe records: an observed outfit to a
// recipe outfit, a recipe outfit to the outfit selection it asks for, and a recipe material to
// the line's sources that hold its package.
//
// Pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_recipe/recipe_records.hpp"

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

}  // namespace telvo::orchestrator
