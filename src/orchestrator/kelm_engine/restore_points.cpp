#include "orchestrator/kelm_engine/restore_points.hpp"

#include <algorithm>

#include "orchestrator/kelm_engine/production_revisions.hpp"
#include "orchestrator/kelm_engine/run_steps.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_engine/snapshot_prune.hpp"

namespace telvo::orchestrator {

RestorePointFields RestorePointFields::of(const ProductionRun& run) {
  return RestorePointFields{run.snapshot_id, run.snapshot_selection, run.snapshot_sources, run.snapshot_optimizer};
}

void RestorePointFields::put_back(ProductionRun& run) const {
  run.snapshot_id = snapshot_id;
  run.snapshot_selection = snapshot_selection;
  run.snapshot_sources = snapshot_sources;
  run.snapshot_optimizer = snapshot_optimizer;
}

bool recovery_failed(const ProductionRun& run) {
  return run.recovery && run.recovery->starts_with("restore_failed");
}

bool restore_after_failure(KelmProductionService& service, ProductionRun& run, std::string_view snapshot_id) {
  auto restored = service.unity_adapter().restore_work_snapshot(run, snapshot_id);
  if (restored) {
    run.recovery = "restored";
    return true;
  }
  run.recovery = "restore_failed: " + restored.error().code;
  return false;
}

void remove_revision(ProductionRun& run, std::string_view revision_id) {
  std::erase_if(run.revisions, [&](const ProductionRevision& r) { return r.id == revision_id; });
}

Result<void, core::AppErrorV1> protect_work_project(KelmProductionService& service, ProductionRun& run,
                                                    const TaskHandle& task, RevisionTrigger trigger,
                                                    std::optional<SourceSnapshot> sources,
                                                    std::optional<OptimizerState> optimizer,
                                                    FlowProtection& protection) {
  TELVO_TRY_VOID(begin_run_step(service, run, task, "snapshot", "Protect the work project"));
  TELVO_TRY(protection.snapshot, service.unity_adapter().create_work_snapshot(run));
  run.snapshot_id = protection.snapshot;
  run.snapshot_selection = run.selection;
  run.snapshot_sources = std::move(sources);
  run.snapshot_optimizer = std::move(optimizer);
  protection.revision = take_production_revision(service.checks(), service.clock(), run, trigger, false);
  return save_production_run(service, run);
}

void start_changing_flow(ProductionRun& run, const TaskHandle& task, std::string_view phase) {
  run.task_id = task.task_id();
  run.phase = std::string(phase);
  run.error.reset();
  run.recovery.reset();
}

bool undo_failed_flow(KelmProductionService& service, ProductionRun& run, const FlowProtection& protection,
                      const ChangingFlow& flow, const core::AppErrorV1& error) {
  bool restored = false;
  if (protection.snapshot && !flow.unrestorable_code.empty() && error.code == flow.unrestorable_code) {
    run.recovery = "restore_failed: " + std::string(flow.unrestorable_code);
  } else if (protection.snapshot) {
    restored = restore_after_failure(service, run, *protection.snapshot);
  }
  if (!recovery_failed(run) && protection.revision) remove_revision(run, *protection.revision);
  return restored;
}

Result<void, core::AppErrorV1> conclude_changing_flow(KelmProductionService& service, ProductionRun& run,
                                                      Result<void, core::AppErrorV1> outcome,
                                                      const RestorePointFields& before) {
  const bool keep_new_point = !outcome.has_value() && recovery_failed(run);
  if (!outcome.has_value() && !keep_new_point) before.put_back(run);
  auto recorded = record_run_outcome(service, run, std::move(outcome));
  if (!keep_new_point) prune_run_snapshots(service, run);
  return recorded;
}

}  // namespace telvo::orchestrator
