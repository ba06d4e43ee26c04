#include "orchestrator/kelm_engine/optimizer_flow.hpp"

#include <optional>

#include "core/fs.hpp"
#include "core/utf16.hpp"
#include "orchestrator/kelm_engine/engine_errors.hpp"
#include "orchestrator/kelm_engine/prepare_flow.hpp"
#include "orchestrator/kelm_engine/production_revisions.hpp"
#include "orchestrator/kelm_engine/restore_points.hpp"
#include "orchestrator/kelm_engine/run_steps.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_engine/unity_step_context.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/optimizer_receipts.hpp"
#include "orchestrator/kelm_production/production_run_codec.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"

namespace telvo::orchestrator {

namespace {

bool has_assembled_avatar(const ProductionRun& run) {
  const json::Value* facts = run.result.get("facts");
  const json::Value* id = facts != nullptr ? facts->get("avatarGlobalObjectId") : nullptr;
  return id != nullptr && id->is_string() && !id->as_string().empty();
}

}  // namespace

Result<void, core::AppErrorV1> write_run_record_copy(KelmProductionService& service, const ProductionRun& run,
                                                     std::string_view name, bool keep_existing) {
  TELVO_TRY(const std::filesystem::path folder, kelm_store_folder(service.root(), "records"));
  const std::filesystem::path target = folder / core::path_from_utf8(std::string(name) + ".json");
  if (keep_existing && core::path_exists(target)) return {};
  if (auto made = core::ensure_directories(folder); !made) {
    return unexpected(build_kelm_store_failed_from_io_error(std::move(made).error()));
  }
  auto text = write_production_run_document(run);
  if (!text) return unexpected(build_kelm_store_failed_from_json_error(std::move(text).error()));
  return replace_store_file(folder / core::path_from_utf8(std::string(name) + ".pending"), target, *text);
}

Result<void, core::AppErrorV1> apply_optimizer_in_unity(KelmProductionService& service, ProductionRun& run,
                                                        bool enabled, const TaskHandle& task) {
  KelmOperationReceipt receipt;
  {
    TELVO_TRY(auto context, unity_step_context(service, run, task));
    TELVO_TRY(receipt, service.unity_adapter().run_optimizer_operation(run, enabled, *context));
  }
  if (task.task_cancellation_requested()) return unexpected(kelm_task_cancelled_error());
  if (receipt.editor_version != run.editor.version) {
    return unexpected(build_kelm_production_error(kelm_codes::editor_drift, "The actual Editor version changed."));
  }
  std::optional<json::Value> report;
  const json::Value* facts = receipt.evidence.get("facts");
  if (const json::Value* reported = facts != nullptr ? facts->get("optimizerReport") : nullptr) report = *reported;
  std::optional<std::string> package_version;
  const json::Value* versions = receipt.evidence.get("packageVersions");
  const json::Value* locked = versions != nullptr ? versions->get(kAvatarOptimizerPackageId) : nullptr;
  if (locked != nullptr && locked->is_string()) {
    package_version = locked->as_string();
  } else if (run.optimizer) {
    package_version = run.optimizer->package_version;
  }
  run.prefabs = std::move(receipt.prefabs);
  run.result = std::move(receipt.evidence);
  run.unity_fingerprint = std::move(receipt.project_fingerprint);
  run.optimizer = OptimizerState{enabled, std::move(package_version), std::move(report)};
  collect_optimizer_warnings(run);
  TELVO_TRY_VOID(refresh_project_fingerprint(service, run, task));
  return raise_run_revision(run);
}

Result<void, core::AppErrorV1> configure_run_optimizer(KelmProductionService& service, std::string_view run_id,
                                                       bool enabled, const TaskHandle& task) {
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  if (run.phase != "ready" && run.phase != "succeeded") {
    return unexpected(build_kelm_production_error(kelm_codes::inspect_required,
                                                  "Check the work project again before configuring Avatar Optimizer."));
  }
  if (!has_assembled_avatar(run)) {
    return unexpected(build_kelm_production_error(kelm_codes::result_not_ready, "Assemble an Avatar before configuring Avatar Optimizer."));
  }
  TELVO_TRY_VOID(require_project_unchanged(service, run));
  const std::string phase = run.phase;
  const std::optional<OptimizerState> optimizer_before = run.optimizer;
  auto steps = [&](FlowProtection& protection) -> Result<void, core::AppErrorV1> {
    TELVO_TRY_VOID(protect_work_project(service, run, task, RevisionTrigger::optimizer, std::nullopt, optimizer_before,
                                        protection));
    TELVO_TRY_VOID(begin_run_step(service, run, task, "optimizer",
                                  enabled ? "Enable Avatar Optimizer and measure local before/after"
                                          : "Disable Avatar Optimizer and measure local before/after"));
    TELVO_TRY_VOID(apply_optimizer_in_unity(service, run, enabled, task));
    run.phase = phase;
    run.confirmed_digest.reset();
    end_running_step(run.steps, "succeeded", service.clock());
    return write_run_record_copy(service, run, run.run_id + "-optimizer-" + std::to_string(run.revision), false);
  };
  return run_changing_flow(service, run, task, {"assembling"}, KeptFields<&ProductionRun::optimizer>(run), steps);
}

}  // namespace telvo::orchestrator
