// The failure path that every flow changing a line's work project shares. A flow records its new
// restore point as it runs, so that a line killed mid-flow can still roll back to just before it;
// but the previous restore point is the line's way back until the flow has succeeded:
// - failure, with the project restored to the new point (or never touched): the snapshot fields
//   return to their values from before the flow and the new point is pruned;
// - failure whose restore failed: the new point stays the restore point and nothing is pruned;
// - success: the previous restore point is pruned.
// run_changing_flow is that path whole, for the flows that protect the project as their first step.
//
// Runs on the flow's task thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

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

// What a changing flow's protection took: the new restore point and the version taken with it.
struct FlowProtection {
  std::optional<std::string> snapshot;
  std::optional<std::string> revision;
};

// Members of a line that a changing flow may alter besides its work project, named by member:
// kept from before the flow, put back when its failure restored the project.
template <auto... Members>
class KeptFields {
 public:
  explicit KeptFields([[maybe_unused]] const ProductionRun& run) : values_{run.*Members...} {}
  void put_back(ProductionRun& run) const {
    std::apply([&run](const auto&... value) { ((run.*Members = value), ...); }, values_);
  }

 private:
  std::tuple<std::remove_cvref_t<decltype(std::declval<const ProductionRun&>().*Members)>...> values_;
};

// The running state of a changing flow: `phase`, and an error code after which the project is
// left as it is (its writers may still be at work) with the new restore point kept for a manual
// restore.
struct ChangingFlow {
  std::string_view phase;
  std::string_view unrestorable_code = {};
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
                                                    FlowProtection& protection);
// The running state a changing flow begins with: this task, `phase`, no error and no recovery.
void start_changing_flow(ProductionRun& run, const TaskHandle& task, std::string_view phase);
// After a failed changing flow: restores the project to the protection's restore point, if one
// was taken and the error is not the flow's unrestorable code (which marks the restore failed);
// the version goes unless the restore failed. Gives whether the project was restored.
bool undo_failed_flow(KelmProductionService& service, ProductionRun& run, const FlowProtection& protection,
                      const ChangingFlow& flow, const core::AppErrorV1& error);
// Records the outcome (a failure first puts back `before` unless the restore failed), then prunes
// unless the restore failed. The recording's result.
Result<void, core::AppErrorV1> conclude_changing_flow(KelmProductionService& service, ProductionRun& run,
                                                      Result<void, core::AppErrorV1> outcome,
                                                      const RestorePointFields& before);

// Runs a flow that changes a line's work project: sets the running state, runs `steps`, which
// protect the project first (FlowProtection&), and on failure restores the project and, when it
// was restored, puts back `kept` (a KeptFields taken before the flow); then concludes the flow.
template <typename Kept, typename Steps>
Result<void, core::AppErrorV1> run_changing_flow(KelmProductionService& service, ProductionRun& run,
                                                 const TaskHandle& task, const ChangingFlow& flow, const Kept& kept,
                                                 Steps&& steps) {
  const RestorePointFields before = RestorePointFields::of(run);
  start_changing_flow(run, task, flow.phase);
  FlowProtection protection;
  Result<void, core::AppErrorV1> outcome = std::forward<Steps>(steps)(protection);
  if (!outcome && undo_failed_flow(service, run, protection, flow, outcome.error())) kept.put_back(run);
  return conclude_changing_flow(service, run, std::move(outcome), before);
}

}  // namespace telvo::orchestrator
