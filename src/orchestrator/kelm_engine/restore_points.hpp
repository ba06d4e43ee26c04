// The failure path that every flow changing a line's work project shares. A flow records its new
// restore point as it runs, so that a line killed mid-flow can still roll back to just before it;
// but the previous restore point is the line's way back until the flow has succeeded:
// - failure, with the project restored to the new point (or never touched): the snapshot fields
//   return to their values from before the flow and the new point is pruned;
// - failure whose restore failed: the new point stays the restore point and nothing is pruned;
// - success: the previous restore point is pruned.
//
// Runs on the flow's task thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/revision_records.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::orchestrator {

// The snapshot fields of a line (its restore point and what belongs to it).
struct RestorePointFields {
  std::optional<std::string> snapshot_id;
  std::optional<AssemblySelection> snapshot_selection;
  std::optional<SourceSnapshot> snapshot_sources;
  std::optional<OptimizerState> snapshot_optimizer;

  static RestorePointFields of(const ProductionRun& run);
  void put_back(ProductionRun& run) const;
};

bool recovery_failed(const ProductionRun& run);
// Restores the snapshot through the adapter; `recovery` becomes "restored", or "restore_failed: "
// and the restore error's code. Gives whether it was restored.
bool restore_after_failure(KelmProductionService& service, ProductionRun& run, std::string_view snapshot_id);
// Removes every version with this id.
void remove_revision(ProductionRun& run, std::string_view revision_id);
// The "snapshot" step of a changing flow: takes the new restore point (selection as it stands, the
// given sources and optimizer state belong to it) and a version for `trigger`, then saves the run.
Result<void, core::AppErrorV1> protect_work_project(KelmProductionService& service, ProductionRun& run,
                                                    const TaskHandle& task, RevisionTrigger trigger,
                                                    std::optional<SourceSnapshot> sources,
                                                    std::optional<OptimizerState> optimizer,
                                                    std::optional<std::string>& snapshot,
                                                    std::optional<std::string>& revision);
// Records the outcome (a failure first puts back `before` unless the restore failed), then prunes
// unless the restore failed. The recording's result.
Result<void, core::AppErrorV1> conclude_changing_flow(KelmProductionService& service, ProductionRun& run,
                                                      Result<void, core::AppErrorV1> outcome,
                                                      const RestorePointFields& before);

}  // namespace telvo::orchestrator
