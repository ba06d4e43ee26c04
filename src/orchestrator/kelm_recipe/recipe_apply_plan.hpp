// The parts of a recipe apply plan that work on the compared selections: the outfit conflicts
// between the recipe's and the avatar's selection (with the blocker of an outfit whose prefab
// differs), the count of retained outfits, the selection to assemble for the user's choice, and
// the target the editor writes to.
//
// Pure functions; any thread.
#pragma once

#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/kelm_production/selection_records.hpp"

namespace telvo::orchestrator {

// Fills `conflicts` from `recipe_selection` against `current_selection`; an outfit of one source
// with another prefab sets `overlay_blocker` instead. `sources` names the packages.
void add_recipe_apply_conflicts(RecipeApplyPlan& plan, const std::vector<PreparedSource>& sources);

// Outfits of the current selection whose source the recipe selection does not touch.
std::uint64_t count_retained_outfits(const AssemblySelection& current, const AssemblySelection& recipe);

// "recipe_inputs_unresolved" when the plan cannot apply; "recipe_target_ambiguous" with the
// blocker unless a new avatar is made; else the merged selection for the choice.
Result<AssemblySelection, core::AppErrorV1> require_recipe_inputs_resolved(const RecipeApplyPlan& plan,
                                                                           RecipeApplyChoice choice);

RecipeApplyTarget build_recipe_apply_target(const RecipeApplyPlan& plan, RecipeApplyChoice choice,
                                            const AssemblySelection& selection);

}  // namespace telvo::orchestrator
