// Saving a production line as a new recipe: the line must be inspected, unchanged since and free
// of an opaque creator patch; its adjustments (lighting limits, SDK fixes, fits with objects, the
// optimizer) are captured with it, its origin is recorded, and the recipe is stored as a new
// document in "recipes-v04" (never over an existing one); the line's front still follows on a
// best-effort basis.
//
// Runs on the request thread of the router's save command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/recipe_document_store.hpp"

namespace telvo::orchestrator {

// None when the line has no lighting limits, SDK fixes or fits with objects and the optimizer is off.
std::optional<RecipeAdjustments> capture_run_recipe_adjustments(KelmProductionService& service,
                                                                const ProductionRun& run);

Result<StoredRecipeDocument, core::AppErrorV1> save_run_as_recipe(KelmProductionService& service,
                                                                  std::string_view run_id,
                                                                  const std::string& recipe_id,
                                                                  const std::string& title);

}  // namespace telvo::orchestrator
