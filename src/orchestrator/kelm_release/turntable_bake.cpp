#include "orchestrator/kelm_release/turntable_bake.hpp"

#include <optional>
#include <string>

#include "orchestrator/kelm_checks/lighting_apply.hpp"
#include "orchestrator/kelm_engine/engine_errors.hpp"
#include "orchestrator/kelm_engine/run_steps.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_engine/unity_step_context.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/release_store.hpp"
#include "orchestrator/kelm_production/run_checks.hpp"
#include "orchestrator/kelm_release/release_helpers.hpp"
#include "orchestrator/kelm_release/release_record_store.hpp"
#include "orchestrator/kelm_release/turntable_receipt.hpp"

namespace telvo::orchestrator {

namespace {

// Steps 3 to 10 of a bake: everything between opening and closing its run step.
Result<void, core::AppErrorV1> bake_in_unity(KelmProductionService& service, ProductionRun& run,
                                             const TaskHandle& task) {
  KelmUnityAdapter& adapter = service.unity_adapter();
  KelmOperationReceipt receipt;
  {
    TELVO_TRY(auto context, unity_step_context(service, run, task));
    TELVO_TRY(receipt, adapter.run_turntable_operation(run, *context));
  }
  if (task.task_cancellation_requested()) return unexpected(kelm_task_cancelled_error());
  if (receipt.editor_version != run.editor.version) {
    return unexpected(build_kelm_production_error(kelm_codes::editor_drift, "The actual Editor version changed."));
  }
  if (receipt.project_fingerprint != run.unity_fingerprint) {
    return unexpected(build_kelm_production_error(
        kelm_codes::project_drift, "The Avatar changed in Unity since its last check. Check it again, then bake the turntable."));
  }
  const json::Value* facts = receipt.evidence.get("facts");
  const json::Value* reported = facts != nullptr ? facts->get("turntable") : nullptr;
  TELVO_TRY(Turntable turntable, validate_turntable_receipt(reported != nullptr ? *reported : json::Value(),
                                                            run.project_root, run.unity_fingerprint,
                                                            service.clock().now_timestamp()));
  const ReleaseRecordChange record_bake = [&](ReleaseRecord& record) -> Result<void, core::AppErrorV1> {
    record.turntable = std::move(turntable);
    return {};
  };
  TELVO_TRY_VOID(update_release_record(service.root(), run.run_id, record_bake));
  auto progress = report_unity_progress(service, run, task);
  TELVO_TRY(run.project_fingerprint, adapter.fingerprint_work_project(run.project_root));
  return {};
}

}  // namespace

Result<void, core::AppErrorV1> require_turntable_bake_ready(KelmProductionService& service, std::string_view run_id) {
  TELVO_TRY(const ProductionRun run, load_release_ready_run(service, run_id));
  if (service.unity_adapter().is_project_locked_by_unity(run.project_root)) {
    return unexpected(
        build_kelm_production_error(kelm_codes::project_open, "Close Unity for this work project, then bake the turntable."));
  }
  TELVO_TRY(const FingerprintCheck check, check_project_fingerprint(service, run));
  if (!check.matches) {
    return unexpected(build_kelm_production_error(
        kelm_codes::project_drift, "The work project changed since its last check. Check it again, then bake the turntable."));
  }
  return {};
}

Result<void, core::AppErrorV1> bake_turntable(KelmProductionService& service, std::string_view run_id,
                                              const TaskHandle& task) {
  TELVO_TRY_VOID(require_turntable_bake_ready(service, run_id));
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  run.task_id = task.task_id();
  TELVO_TRY_VOID(begin_run_step(service, run, task, "turntable", "Bake the 60-frame turntable"));

  Result<void, core::AppErrorV1> outcome = bake_in_unity(service, run, task);

  std::optional<std::string> keep;
  if (auto record = load_release_record(service.root(), run_id); record && record->turntable) {
    keep = record->turntable->command_id;
  }
  prune_turntable_folders(run.project_root, keep ? std::optional<std::string_view>(*keep) : std::nullopt);
  close_release_step(run.steps, outcome ? "succeeded" : "failed",
                     outcome ? std::string() : failed_release_step_detail(outcome.error()));
  TELVO_TRY_VOID(save_production_run(service, run));
  return outcome;
}

}  // namespace telvo::orchestrator
