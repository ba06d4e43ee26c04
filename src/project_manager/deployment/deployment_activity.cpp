#include "project_manager/deployment/deployment_activity.hpp"

#include "core/json_record.hpp"
#include "orchestrator/deployment/deployment_codes.hpp"
#include "orchestrator/environment/play_setup_entries.hpp"

namespace telvo::project_manager {

json::Value deployment_step_progress(const orchestrator::DeploymentStep& step, std::size_t completed,
                                     std::size_t total, std::string_view phase) {
  const std::string_view action = json::enum_name(step.action);
  json::Object params;
  params.insert("operation", "environment.executeDeployment");
  params.insert("component", step.component);
  params.insert("action", action);
  params.insert("phase", phase);
  json::Object progress;
  progress.insert("completed", json::Value(static_cast<std::uint64_t>(completed)));
  progress.insert("total", json::Value(static_cast<std::uint64_t>(total)));
  progress.insert("messageKey", "deployment.actions." + std::string(action));
  progress.insert("params", json::Value(std::move(params)));
  return json::Value(std::move(progress));
}

std::optional<std::string> TaskDeploymentActivitySink::report_activity(
    const orchestrator::DeploymentActivity& activity) {
  const std::string cancelled(orchestrator::deployment_codes::kCancelled);
  if (task_.task_cancellation_requested()) return cancelled;
  json::Value written = core::cant_fail(json::to_value(activity), "a record of plain members always writes");
  if (activity.phase == orchestrator::DeploymentActivityPhase::source_failed) source_failures_.push_back(written);
  if (activity.phase == orchestrator::DeploymentActivityPhase::installation_failed) {
    installation_failures_.push_back(written);
  }
  json::Value progress = deployment_step_progress(step_, index_, total_, "started");
  orchestrator::merge_activity_params(progress.as_object().find("params")->as_object(), written.as_object());
  task_.record_task_progress(std::move(progress));
  if (task_.task_cancellation_requested()) return cancelled;
  return std::nullopt;
}

}  // namespace telvo::project_manager
