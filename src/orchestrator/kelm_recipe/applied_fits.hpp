// The fits that apply to the outfits of a selection. A recipe fit applies to an outfit through
// the outfit's recipe material (the line's recipe material sources, else "m-" and its source's
// digest) and wins over a saved fit; the saved fit of an outfit is found by the lookup the caller
// passes in (the saved-fit store's garment identity match).
//
// Pure functions of their arguments (the lookup aside); any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orchestrator/kelm_production/fit_records.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/selection_records.hpp"
#include "orchestrator/kelm_recipe/recipe_records.hpp"

namespace telvo::orchestrator {

// The saved fit of one outfit of `selection`, or none.
using SavedFitLookup = std::function<std::optional<AppliedFit>(
    const ProductionRun& run, const AssemblySelection& selection, const std::filesystem::path& store_root,
    const OutfitSelection& outfit)>;

// The recipe material id of an outfit's source: the first key (ascending) of the line's recipe
// material sources naming it, else "m-" and the digest of the line's source, else none.
std::optional<std::string> outfit_recipe_material_id(const ProductionRun& run, const std::string& source_id);

// The recipe fit of the outfit's material, or else the saved fit the lookup finds, or none.
std::optional<AppliedFit> find_applied_fit_for_outfit(const ProductionRun& run, std::span<const RecipeFit> recipe_fits,
                                                      const AssemblySelection& selection,
                                                      const std::filesystem::path& store_root,
                                                      const OutfitSelection& outfit, const SavedFitLookup& saved);

// One applied fit per outfit that has one, in outfit order.
std::vector<AppliedFit> collect_applied_fits(std::span<const OutfitSelection> outfits, const ProductionRun& run,
                                             std::span<const RecipeFit> recipe_fits, const AssemblySelection& selection,
                                             const std::filesystem::path& store_root, const SavedFitLookup& saved);

}  // namespace telvo::orchestrator
