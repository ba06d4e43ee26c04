#include "orchestrator/kelm_engine/editor_close_flow.hpp"

#include <optional>
#include <utility>

#include "core/json_record.hpp"
#include "orchestrator/kelm_engine/engine_errors.hpp"
#include "orchestrator/kelm_engine/production_revisions.hpp"
#include "orchestrator/kelm_engine/restore_points.hpp"
#include "orchestrator/kelm_engine/run_steps.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {

namespace {

bool is_clean_close(const EditorCloseResult& r) {
  return r.editor_closed && r.outcome == "saved" && r.scenes_saved && r.assets_saved && r.reason.empty();
}

core::AppErrorV1 unfinished_change() {
  return build_kelm_production_error(
      kelm_codes::inspect_required,
      "An unfinished change still needs its restore point. Save and close Unity manually, then resolve that recovery "
      "before requesting another save.");
}

json::Value already_closed(std::string_view run_id) {
  json::Object value;
  value.reserve(4);
  value.insert("schemaVersion", json::Value("0.1"));
  value.insert("runId", json::Value(run_id));
  value.insert("outcome", json::Value("already_closed"));
  value.insert("editorClosed", json::Value(true));
  return json::Value(std::move(value));
}

}  // namespace

bool close_result_left_project_unchanged(const EditorCloseResult& receipt) {
  return !receipt.scenes_saved && !receipt.assets_saved &&
         (receipt.reason == "expired" || receipt.reason == "editor_busy" || receipt.reason == "untitled_scene");
}

Result<json::Value, core::AppErrorV1> close_run_editor(KelmProductionService& service, std::string_view run_id,
                                                       bool confirmed, const TaskHandle& task) {
  if (!confirmed) {
    return unexpected(build_kelm_production_error(kelm_codes::confirmation_required,
                                                  "Confirm saving the open scenes and assets and closing Unity."));
  }
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  if (task.task_cancellation_requested()) return unexpected(kelm_task_cancelled_error());
  KelmUnityAdapter& adapter = service.unity_adapter();
  if (!adapter.is_project_locked_by_unity(run.project_root)) return already_closed(run_id);
  if (recovery_failed(run)) return unexpected(unfinished_change());
  const bool changing = run.phase == "preparing" || run.phase == "inspecting" || run.phase == "assembling" ||
                        run.phase == "restoring";
  if (changing && run.snapshot_id) return unexpected(unfinished_change());
  const std::string phase = run.phase;
  TELVO_TRY(std::string first, adapter.fingerprint_work_project_unchecked(run.project_root));
  TELVO_TRY(std::string snapshot, adapter.create_work_snapshot_unchecked(run));
  TELVO_TRY(std::string second, adapter.fingerprint_work_project_unchecked(run.project_root));
  if (first != second) {
    return unexpected(build_kelm_production_error(
        kelm_codes::project_drift, "Project files changed while the restore point was being taken. Save in Unity, then try again."));
  }
  const RestorePointFields before = RestorePointFields::of(run);
  start_changing_flow(run, task, "assembling");
  run.editor_close.reset();
  run.snapshot_id = snapshot;
  run.snapshot_selection = run.selection;
  run.snapshot_sources.reset();
  const std::string revision =
      take_production_revision(service.checks(), service.clock(), run, RevisionTrigger::editor_save, true);
  run.confirmed_digest.reset();
  TELVO_TRY_VOID(save_production_run(service, run));

  auto steps = [&]() -> Result<void, core::AppErrorV1> {
    TELVO_TRY_VOID(begin_run_step(service, run, task, "editor_close", "Save and close Unity"));
    TELVO_TRY(EditorCloseResult receipt, adapter.close_editor_via_bridge(run, task));
    run.editor_close = receipt;
    if (!is_clean_close(receipt)) {
      return unexpected(build_kelm_production_error(
          receipt.reason == "timeout" ? "editor_close_timeout" : "editor_save_failed", std::string(receipt.detail)));
    }
    TELVO_TRY(std::string closed, adapter.fingerprint_work_project(run.project_root));
    run.phase = closed == run.project_fingerprint ? phase : "inspect_required";
    return {};
  };
  Result<void, core::AppErrorV1> outcome = steps();
  if (!outcome) {
    if (run.editor_close && close_result_left_project_unchanged(*run.editor_close)) {
      remove_revision(run, revision);
    } else if (restore_after_failure(service, run, snapshot)) {
      remove_revision(run, revision);
    }
  }
  TELVO_TRY_VOID(conclude_changing_flow(service, run, std::move(outcome), before));
  auto value = json::to_value(*run.editor_close);
  if (!value) return unexpected(build_kelm_store_failed_from_json_error(std::move(value).error()));
  return std::move(*value);
}

}  // namespace telvo::orchestrator
