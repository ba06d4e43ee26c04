// The reviewed plan of applying a saved recipe to an inspected line: the recipe compared with
// the avatar that the line's last inspection observed (editor, pinned packages, owned avatar
// targets, the current selection, material readiness, the recipe's selection, conflicts and
// blockers), the fits that would apply, and a digest over the line, the stored recipe document
// and the plan. The application recomputes the plan and requires the same digest.
//
// Nothing is written; any thread (the plan is built on a read worker or in the apply task).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"

namespace telvo::orchestrator {

// The plan with an empty digest and no fits; takes the resolutions over.
Result<RecipeApplyPlan, core::AppErrorV1> compare_recipe_with_scene(const ProductionRun& run,
                                                                    const ProductionRecipe& recipe,
                                                                    const std::optional<std::string>& avatar_global_object_id,
                                                                    std::vector<RecipeMaterialResolution> resolutions,
                                                                    const std::map<std::string, std::string>& choices);

Result<RecipeApplyPlan, core::AppErrorV1> build_recipe_apply_plan(KelmProductionService& service,
                                                                  std::string_view run_id, std::string_view recipe_id,
                                                                  const std::optional<std::string>& avatar_global_object_id,
                                                                  const std::map<std::string, std::string>& choices);

}  // namespace telvo::orchestrator
