// The header check of a Kelm recipe: the one validation every recipe passes before it is saved,
// loaded, shared, imported, planned, applied, used to prepare a line or read by the library's
// removal checks. It checks the format version and what that version allows, the identity and
// title, the materials, avatar and outfit declarations, switch groups, the pinned packages and
// the bounds of the adjustments; the first failing rule decides.
//
// Pure function; any thread.
#pragma once

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"

namespace telvo::orchestrator {

// Nothing, or the Kelm production error "recipe_invalid" with the failing rule's message.
Result<void, core::AppErrorV1> check_recipe_header(const ProductionRecipe& recipe);

}  // namespace telvo::orchestrator
