#include "orchestrator/kelm_engine/rollback_flow.hpp"

#include <utility>

#include "core/fs.hpp"
#include "core/json_codec_path.hpp"
#include "core/utf16.hpp"
#include "orchestrator/kelm_engine/face_tracking_marker.hpp"
#include "orchestrator/kelm_engine/prepare_flow.hpp"
#include "orchestrator/kelm_engine/production_revisions.hpp"
#include "orchestrator/kelm_engine/restore_points.hpp"
#include "orchestrator/kelm_engine/run_steps.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/plan_digests.hpp"
#include "orchestrator/kelm_production/run_checks.hpp"
#include "orchestrator/kelm_production/selection_validation.hpp"

namespace telvo::orchestrator {

namespace {

core::AppErrorV1 fail(KelmCode code, std::string_view message) {
  return build_kelm_production_error(code, std::string(message));
}

bool settled_phase(const std::string& phase) {
  return phase == "ready" || phase == "failed" || phase == "stopped" || phase == "succeeded" || phase == "cancelled";
}

// What the rollback restores and what the line takes from it.
struct RestoreTarget {
  std::string snapshot_id;
  std::optional<AssemblySelection> selection;
  std::optional<SourceSnapshot> sources;  // the restore point's sources, when it carries them
  std::optional<OptimizerState> optimizer;
};

}  // namespace

std::filesystem::path work_snapshot_folder(const ProductionRun& run, std::string_view snapshot_id) {
  return run.project_root / ".telvo" / "snapshots" / core::path_from_utf8(std::string(snapshot_id));
}

Result<bool, core::AppErrorV1> parse_restore_target(std::optional<std::string_view> target) {
  if (!target || *target == "restorePoint") return false;
  if (*target == "prePatch") return true;
  return unexpected(
      fail(kelm_codes::params_invalid, "Choose the restore point or the state before the creator patch."));
}

Result<json::Value, core::AppErrorV1> build_rollback_plan(KelmProductionService& service, std::string_view run_id) {
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  if (!settled_phase(run.phase) && !is_assembly_step_running(run)) {
    return unexpected(fail(kelm_codes::inspect_required, "Reinspect interrupted work before reviewing a restore."));
  }
  if (!run.snapshot_id)
    return unexpected(fail(kelm_codes::snapshot_missing, "This project has no retained restore point."));
  TELVO_TRY(FingerprintCheck check, check_project_fingerprint(service, run));
  TELVO_TRY(std::string digest, compute_restore_plan_digest(run, check.current, false));
  auto root = json::to_value(run.project_root);
  if (!root) return unexpected(build_kelm_store_failed_from_json_error(std::move(root).error()));
  json::Object plan;
  plan.reserve(8);
  plan.insert("schemaVersion", json::Value("0.1"));
  plan.insert("runId", json::Value(run.run_id));
  plan.insert("planDigest", json::Value(std::move(digest)));
  plan.insert("snapshotId", json::Value(*run.snapshot_id));
  plan.insert("projectRoot", std::move(*root));
  plan.insert("currentChanged", json::Value(!check.matches));
  plan.insert("preserveCurrent", json::Value(true));
  if (run.ft_pre_patch_snapshot && *run.ft_pre_patch_snapshot != *run.snapshot_id &&
      needs_face_tracking_manual_replay(run)) {
    TELVO_TRY(std::string pre_digest, compute_restore_plan_digest(run, check.current, true));
    json::Object pre_patch;
    pre_patch.insert("snapshotId", json::Value(*run.ft_pre_patch_snapshot));
    pre_patch.insert("planDigest", json::Value(std::move(pre_digest)));
    plan.insert("prePatch", json::Value(std::move(pre_patch)));
  }
  return json::Value(std::move(plan));
}

Result<void, core::AppErrorV1> rollback_run(KelmProductionService& service, std::string_view run_id,
                                            std::string_view plan_digest, bool pre_patch, const TaskHandle& task) {
  TELVO_TRY(json::Value plan, build_rollback_plan(service, run_id));
  const json::Value* offered = &plan;
  if (pre_patch) {
    offered = plan.get("prePatch");
    if (offered == nullptr || !offered->get("planDigest") || !offered->get("planDigest")->is_string()) {
      return unexpected(
          fail(kelm_codes::snapshot_missing, "This line no longer keeps a state from before the creator patch."));
    }
  }
  const json::Value* expected = offered->get("planDigest");
  const core::AppErrorV1 changed =
      fail(kelm_codes::plan_drift, "The project or restore point changed. Review the restore again.");
  if (expected == nullptr || !expected->is_string() || expected->as_string() != plan_digest) return unexpected(changed);
  const std::string planned_snapshot = offered->get("snapshotId")->as_string();

  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  // Another writer may have moved the restore point, or its folder may be gone, since the plan.
  const std::optional<std::string>& current_target = pre_patch ? run.ft_pre_patch_snapshot : run.snapshot_id;
  if (current_target != planned_snapshot || !core::path_exists(work_snapshot_folder(run, planned_snapshot))) {
    return unexpected(changed);
  }
  if (is_assembly_step_running(run) && !run.steps.empty()) {
    run.steps.back().state = "interrupted";
    run.steps.back().ended_at = service.clock().now_timestamp();
  }
  RestoreTarget target;
  if (pre_patch) {
    target = RestoreTarget{*run.ft_pre_patch_snapshot, run.selection, std::nullopt, run.optimizer};
  } else {
    target = RestoreTarget{*run.snapshot_id, run.snapshot_selection, run.snapshot_sources, run.snapshot_optimizer};
  }
  const std::optional<AssemblySelection> kept_selection = run.selection;
  const std::optional<OptimizerState> kept_optimizer = run.optimizer;
  const std::vector<SourceChoice> kept_choices = run.choices;
  const std::vector<PreparedSource> kept_sources = run.sources;
  start_changing_flow(run, task, "restoring");
  run.confirmed_digest.reset();
  auto checked = check_project_fingerprint(service, run);
  const bool edited_in_unity = !checked || !checked->matches;
  const std::string revision =
      take_production_revision(service.checks(), service.clock(), run, RevisionTrigger::restore, edited_in_unity);
  const RestorePointFields before = RestorePointFields::of(run);

  std::optional<std::string> protected_copy;
  bool attempted = false;
  auto steps = [&]() -> Result<void, core::AppErrorV1> {
    KelmUnityAdapter& adapter = service.unity_adapter();
    TELVO_TRY_VOID(begin_run_step(service, run, task, "protect_current", "Protect the current project before restoring"));
    TELVO_TRY(std::string fingerprint, adapter.fingerprint_work_project(run.project_root));
    TELVO_TRY(std::string digest, compute_restore_plan_digest(run, fingerprint, pre_patch));
    if (digest != plan_digest)
      return unexpected(fail(kelm_codes::plan_drift, "The project changed before restoration. Review it again."));
    TELVO_TRY(protected_copy, adapter.create_work_snapshot(run));
    run.snapshot_id = protected_copy;
    run.snapshot_selection = kept_selection;
    run.snapshot_optimizer = kept_optimizer;
    if (target.sources) {
      run.snapshot_sources = SourceSnapshot{kept_choices, kept_sources};
    } else {
      run.snapshot_sources.reset();
    }
    TELVO_TRY_VOID(begin_run_step(service, run, task, "restore", "Restore the reviewed project state"));
    TELVO_TRY(std::string again, adapter.fingerprint_work_project(run.project_root));
    if (again != fingerprint) {
      return unexpected(
          fail(kelm_codes::project_drift, "The project changed while protecting it. Review the restore again."));
    }
    attempted = true;
    TELVO_TRY_VOID(adapter.restore_work_snapshot(run, target.snapshot_id));
    if (target.sources) {
      run.choices = target.sources->choices;
      run.sources = target.sources->sources;
    }
    run.optimizer = target.optimizer;
    TELVO_TRY_VOID(begin_run_step(service, run, task, "reinspect", "Verify the restored project in Unity"));
    TELVO_TRY_VOID(inspect_run_in_unity(service, run, task));
    TELVO_TRY_VOID(require_not_cancelled(task));
    run.selection = target.selection;
    run.phase = "ready";
    run.completed_at.reset();
    if (pre_patch) run.ft_pre_patch_snapshot.reset();
    return {};
  };
  Result<void, core::AppErrorV1> outcome = steps();
  if (!outcome) {
    if (attempted) {
      restore_after_failure(service, run, *protected_copy);
      run.selection = kept_selection;
      run.optimizer = kept_optimizer;
      run.choices = kept_choices;
      run.sources = kept_sources;
      run.result = json::Value();
    }
    if (!recovery_failed(run)) remove_revision(run, revision);
  }
  return conclude_changing_flow(service, run, std::move(outcome), before);
}

}  // namespace telvo::orchestrator
