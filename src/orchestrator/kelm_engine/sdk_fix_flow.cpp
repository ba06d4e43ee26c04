#include "orchestrator/kelm_engine/sdk_fix_flow.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "core/json_codec.hpp"
#include "orchestrator/kelm_engine/engine_errors.hpp"
#include "orchestrator/kelm_engine/prepare_flow.hpp"
#include "orchestrator/kelm_engine/production_revisions.hpp"
#include "orchestrator/kelm_engine/restore_points.hpp"
#include "orchestrator/kelm_engine/run_steps.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_engine/sdk_fix_offers.hpp"
#include "orchestrator/kelm_engine/unity_step_context.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/optimizer_receipts.hpp"

namespace telvo::orchestrator {

namespace {

bool request_offered(std::span<const std::string> fixes, const std::vector<std::string>& offered) {
  if (fixes.empty() || fixes.size() > kMaxSdkFixes || offered.empty()) return false;
  std::set<std::string_view> seen;
  for (const std::string& fix : fixes) {
    if (!seen.insert(fix).second) return false;
    if (std::find(offered.begin(), offered.end(), fix) == offered.end()) return false;
  }
  return true;
}

std::vector<std::string> reported_fixes(const json::Value& result) {
  const json::Value* facts = result.get("facts");
  const json::Value* applied = facts != nullptr ? facts->get("sdkFixesApplied") : nullptr;
  if (applied == nullptr) return {};
  auto list = json::from_value<std::vector<std::string>>(*applied);
  return list ? std::move(*list) : std::vector<std::string>();
}

}  // namespace

Result<void, core::AppErrorV1> apply_sdk_fixes_in_unity(KelmProductionService& service, ProductionRun& run,
                                                        std::span<const std::string> fixes, const TaskHandle& task) {
  KelmOperationReceipt receipt;
  {
    TELVO_TRY(auto context, unity_step_context(service, run, task));
    TELVO_TRY(receipt, service.unity_adapter().run_sdk_fix_operation(run, fixes, *context));
  }
  if (task.task_cancellation_requested()) return unexpected(kelm_task_cancelled_error());
  if (receipt.editor_version != run.editor.version) {
    return unexpected(build_kelm_production_error(kelm_codes::editor_drift, "The actual Editor version changed."));
  }
  const std::vector<std::string> applied = reported_fixes(receipt.evidence);
  run.prefabs = std::move(receipt.prefabs);
  run.result = std::move(receipt.evidence);
  run.unity_fingerprint = std::move(receipt.project_fingerprint);
  collect_optimizer_warnings(run);
  for (const std::string& fix : applied) {
    if (std::find(run.sdk_fixes_applied.begin(), run.sdk_fixes_applied.end(), fix) == run.sdk_fixes_applied.end()) {
      run.sdk_fixes_applied.push_back(fix);
    }
  }
  TELVO_TRY_VOID(refresh_project_fingerprint(service, run, task));
  return raise_run_revision(run);
}

Result<void, core::AppErrorV1> fix_run_with_sdk(KelmProductionService& service, std::string_view run_id,
                                                std::span<const std::string> fixes, const TaskHandle& task) {
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  if (run.phase != "ready" && run.phase != "succeeded") {
    return unexpected(build_kelm_production_error(kelm_codes::inspect_required, "Check the work project again before fixing it with the SDK."));
  }
  if (!request_offered(fixes, collect_fix_notices(recorded_sdk_issues(run.result)))) {
    return unexpected(build_kelm_production_error(
        kelm_codes::sdk_fix_unavailable,
        "Choose items the SDK's last check offers a fix for. Check the work project again if it changed."));
  }
  TELVO_TRY_VOID(require_project_unchanged(service, run));
  const std::string phase = run.phase;
  auto steps = [&](FlowProtection& protection) -> Result<void, core::AppErrorV1> {
    TELVO_TRY_VOID(protect_work_project(service, run, task, RevisionTrigger::sdk_fix, std::nullopt, run.optimizer,
                                        protection));
    TELVO_TRY_VOID(begin_run_step(service, run, task, "sdk_fix", "Run the VRChat SDK's Auto Fix"));
    TELVO_TRY_VOID(apply_sdk_fixes_in_unity(service, run, fixes, task));
    run.phase = phase;
    run.confirmed_digest.reset();
    return {};
  };
  return run_changing_flow(service, run, task, {"assembling"}, KeptFields<>(run), steps);
}

}  // namespace telvo::orchestrator
