#include "project_manager/deployment/deployment_execution.hpp"

#include <algorithm>
#include <vector>

#include "core/ascii.hpp"
#include "core/control_characters.hpp"
#include "core/json_codec.hpp"
#include "core/json_record.hpp"
#include "core/json_write.hpp"
#include "orchestrator/deployment/deployment_codes.hpp"
#include "orchestrator/deployment/intent_validation.hpp"
#include "project_manager/deployment/deployment_activity.hpp"
#include "project_manager/deployment/deployment_errors.hpp"

namespace telvo::project_manager {
namespace {

namespace deployment_codes = orchestrator::deployment_codes;
using orchestrator::DeploymentAction;
using orchestrator::DeploymentPlan;
using orchestrator::DeploymentStep;
using orchestrator::TaskBodyOutcome;

constexpr std::string_view kUnityDownloadPage = "https://unity.com/download";

bool is_lower_hex_64(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), core::is_lower_hex_digit);
}

bool command_id_ok(std::string_view id) {
  return !id.empty() && id.size() <= 128 && !core::contains_control_character(id);
}

// Clears the busy flag on every way out of the body, a failing step included.
class BusyRelease {
 public:
  explicit BusyRelease(std::atomic<bool>& flag) : flag_(flag) {}
  BusyRelease(const BusyRelease&) = delete;
  BusyRelease& operator=(const BusyRelease&) = delete;
  ~BusyRelease() { flag_.store(false); }

 private:
  std::atomic<bool>& flag_;
};

TaskBodyOutcome stopped() { return TaskBodyOutcome(std::optional<json::Value>()); }

TaskBodyOutcome finished(json::Object document) {
  return TaskBodyOutcome(std::optional<json::Value>(json::Value(std::move(document))));
}

TaskBodyOutcome failed(core::AppErrorV1 error) { return unexpected(std::move(error)); }

json::Object result_head(std::string_view outcome) {
  json::Object document;
  document.insert("schemaVersion", "telvo.environment-deployment/v0.1");
  document.insert("operation", kExecuteDeploymentOperation);
  document.insert("outcome", outcome);
  return document;
}

json::Object manual_result(const DeploymentStep& step) {
  json::Object document = result_head("manual_required");
  document.insert("nextStep", core::cant_fail(json::to_value(step), "a record of plain members always writes"));
  document.insert("prerequisitesReady", false);
  document.insert("functionalVerification", "not_run");
  return document;
}

json::Object hub_result(std::vector<json::Value> source_failures, std::vector<json::Value> installation_failures) {
  json::Object document = result_head("manual_required");
  document.insert("sourceFailures", json::Value(json::Array(std::move(source_failures))));
  document.insert("installationFailures", json::Value(json::Array(std::move(installation_failures))));
  document.insert("handoff", "unity_hub");
  document.insert("handoffUrl", orchestrator::kHubFallbackUrl);
  const DeploymentStep hub{"unity_hub", DeploymentAction::manual_install, orchestrator::DeploymentReason::missing,
                           std::nullopt, std::nullopt, std::string(kUnityDownloadPage)};
  document.insert("nextStep", core::cant_fail(json::to_value(hub), "a record of plain members always writes"));
  document.insert("prerequisitesReady", false);
  document.insert("functionalVerification", "not_run");
  return document;
}

json::Object verified_result(const DeploymentPlan& verification) {
  json::Object document = result_head("prerequisites_verified");
  auto editor = std::find_if(verification.steps.begin(), verification.steps.end(),
                             [](const DeploymentStep& s) { return s.component == "unity_editor"; });
  document.insert("editor", editor != verification.steps.end() ? core::cant_fail(json::to_value(*editor), "a record of plain members always writes") : json::Value(nullptr));
  document.insert("prerequisitesReady", verification.prerequisites_ready);
  document.insert("functionalVerification", "not_run");
  return document;
}

bool needs_installer(DeploymentAction action) {
  return action == DeploymentAction::install_editor || action == DeploymentAction::add_android_modules ||
         action == DeploymentAction::install_unity_cli;
}

}  // namespace

Result<orchestrator::CommandAcceptedV1, core::AppErrorV1> execute_deployment(
    const orchestrator::DeploymentService& service, const orchestrator::DeploymentIntent& intent,
    std::string_view confirmed_digest, std::string_view command_id, std::string_view correlation_id) {
  if (const auto code = orchestrator::validate_deployment_intent(intent)) {
    return unexpected(deployment_error(*code, correlation_id));
  }
  if (!command_id_ok(command_id) || !is_lower_hex_64(confirmed_digest)) {
    return unexpected(deployment_error(deployment_codes::kInvalidConfirmation, correlation_id));
  }
  orchestrator::DeploymentIntent sorted = orchestrator::sort_deployment_intent(intent);

  json::Array fingerprint;
  fingerprint.push_back(core::cant_fail(json::to_value(sorted), "a record of plain members always writes"));
  fingerprint.push_back(json::Value(confirmed_digest));

  auto task = std::make_shared<DeploymentTask>(DeploymentTask{std::string(correlation_id), std::move(sorted),
                                                              std::string(confirmed_digest), service.busy,
                                                              service.adapter});
  orchestrator::TaskSpec spec;
  spec.correlation_id = std::string(correlation_id);
  spec.body = [task](const orchestrator::TaskHandle& handle) { return run_deployment_task(*task, handle); };
  orchestrator::IdempotencyRequest idempotency{std::string(kExecuteDeploymentOperation), std::string(command_id),
                                               json::to_compact_string(json::Value(std::move(fingerprint)))};
  return service.runtime->submit_task_idempotent(std::move(spec), std::move(idempotency));
}

TaskBodyOutcome run_deployment_task(const DeploymentTask& task, const orchestrator::TaskHandle& handle) {
  const std::string& corr = task.correlation_id;
  bool idle = false;
  if (!task.busy->compare_exchange_strong(idle, true)) return failed(deployment_error(deployment_codes::kBusy, corr));
  const BusyRelease release(*task.busy);

  auto plan = orchestrator::compute_deployment_plan(*task.adapter, task.intent);
  if (!plan) return failed(deployment_error(plan.error(), corr));
  if (plan->digest != task.confirmed_digest) return failed(deployment_error(deployment_codes::kPlanChanged, corr));
  const bool inspect = std::any_of(plan->steps.begin(), plan->steps.end(),
                                   [](const DeploymentStep& s) { return s.action == DeploymentAction::inspect; });
  if (inspect) return failed(deployment_error(deployment_codes::kInspectRequired, corr));

  const std::size_t total = plan->steps.size();
  for (std::size_t i = 0; i < total; ++i) {
    const DeploymentStep& step = plan->steps[i];
    if (handle.task_cancellation_requested()) return stopped();
    handle.record_task_progress(deployment_step_progress(step, i, total, "started"));
    if (handle.task_cancellation_requested()) return stopped();

    if (step.action == DeploymentAction::manual_install) {
      handle.flag_task_warnings();
      return finished(manual_result(step));
    }
    if (step.action != DeploymentAction::retain) {
      if (needs_installer(step.action) && !plan->installer) {
        return failed(deployment_error(deployment_codes::kInstallerUnavailable, corr));
      }
      TaskDeploymentActivitySink sink(handle, step, i, total);
      const std::optional<std::string> answer = task.adapter->run_deployment_step(task.intent, step, plan->installer, sink);
      if (handle.task_cancellation_requested()) return stopped();
      if (answer && *answer == deployment_codes::kHubFallbackRequired &&
          step.action == DeploymentAction::install_editor) {
        if (handle.task_cancellation_requested()) return stopped();
        handle.flag_task_warnings();
        return finished(hub_result(std::move(sink.source_failures()), std::move(sink.installation_failures())));
      }
      if (answer) return failed(deployment_component_error(*answer, corr, step));
    }

    if (handle.task_cancellation_requested()) return stopped();
    handle.record_task_progress(deployment_step_progress(step, i + 1, total, "verified"));
  }

  orchestrator::DeploymentIntent verify_intent = task.intent;
  verify_intent.reinstall_tools.clear();
  auto verification = orchestrator::compute_deployment_plan(*task.adapter, verify_intent);
  if (!verification) return failed(deployment_error(verification.error(), corr));
  if (!verification->prerequisites_ready) return failed(deployment_error(deployment_codes::kVerificationFailed, corr));
  return finished(verified_result(*verification));
}

}  // namespace telvo::project_manager
