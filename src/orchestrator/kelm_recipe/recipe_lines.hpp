// Lines from saved recipes: the material plan the user reviews (which held package serves each
// recipe material, under a digest of the recipe and the plan), a new line created from a recipe
// with its sources, pins and adjustments, and a recipe applied to an inspected line through the
// reviewed apply plan and the engine's assembly sequence.
//
// The plan runs on a read worker and writes nothing; the creation runs on the request thread of
// "kelm.production.prepareRecipe" after the line's admission; the application runs on its task.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_production/recipe_plan_records.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/kelm_recipe/saved_recipe_store.hpp"

namespace telvo::orchestrator {

class TaskHandle;

// The saved recipes of the service's store, stamped by its clock.
SavedRecipeStore saved_recipe_store_of(const KelmProductionService& service);

// `choices`: material id -> chosen source id.
Result<RecipeMaterialPlan, core::AppErrorV1> build_recipe_material_plan(KelmProductionService& service,
                                                                        std::string_view recipe_id,
                                                                        const std::map<std::string, std::string>& choices);

Result<void, core::AppErrorV1> create_run_from_recipe(KelmProductionService& service, std::string_view run_id,
                                                      std::string_view recipe_id, std::string_view editor_path,
                                                      const std::map<std::string, std::string>& choices);

// Re-derives the reviewed apply plan, requires its digest (and the confirmation of its
// differences), takes the recipe's bindings onto the line and runs the assembly sequence.
Result<void, core::AppErrorV1> apply_recipe_to_run(KelmProductionService& service, std::string_view run_id,
                                                   std::string_view recipe_id,
                                                   const std::optional<std::string>& avatar_global_object_id,
                                                   RecipeApplyChoice choice, std::string_view plan_digest,
                                                   const std::map<std::string, std::string>& choices,
                                                   bool recipe_differences_confirmed, const TaskHandle& task);

// "recipe_scene_unverified" "Invalid stored Recipe." (the read error is dropped).
core::AppErrorV1 stored_recipe_invalid_error(json::ReadError error);
// "recipe_scene_unverified" "Could not bind the Recipe comparison." (the encoding error is dropped).
core::AppErrorV1 recipe_comparison_unbound_error(json::WriteError error);

}  // namespace telvo::orchestrator
