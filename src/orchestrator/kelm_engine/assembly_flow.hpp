// Assembly: Unity binds the selected outfits onto the selected Avatar in the work project and
// makes their switches. `assemble_run` (the body of "kelm.production.assemble") checks the
// reviewed plan against the stored line and works out where the result lands; the recipe
// application builds its own request; both hand it to `run_assembly_sequence`, which protects the
// project with a restore point, records a version, runs the Unity steps, verifies a recipe's
// result, takes the recipe's recorded adjustments, keeps a record copy of the finished line, and
// on any failure after the restore point restores the project and rolls the line back.
//
// Threads: the task thread of the flow.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::orchestrator {

struct AssemblyRequest {
  AssemblySelection selection;
  std::vector<AppliedFit> applied_fits;
  std::optional<RecipeApplyTarget> apply_target;  // absent: the assembly starts from a new base
  std::optional<RecipeAdjustments> adjustments;
  std::string confirmed_digest;
  bool new_base = false;  // the Avatar prefab differs from the observed one: a fresh work scene first
};

Result<void, core::AppErrorV1> assemble_run(KelmProductionService& service, std::string_view run_id,
                                            const AssemblySelection& selection, std::string_view plan_digest,
                                            bool recipe_differences_confirmed, const TaskHandle& task);
// Stores the line itself.
Result<void, core::AppErrorV1> run_assembly_sequence(KelmProductionService& service, ProductionRun run,
                                                     AssemblyRequest request, const TaskHandle& task);

}  // namespace telvo::orchestrator
