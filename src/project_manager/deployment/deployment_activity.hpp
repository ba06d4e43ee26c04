// Progress of a deployment task: the payload of each progress event (a step started or verified,
// or an installer's activity while the step runs), and the activity sink handed to one adapter
// step, which records each activity as an event, keeps the failure activities of the step, and
// tells the step to stop when the task must.
//
// A sink serves one step, called by one caller at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"
#include "orchestrator/deployment/deployment_adapter.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::project_manager {

// {completed, total, messageKey "deployment.actions.<action>", params {operation, component,
// action, phase}}.
json::Value deployment_step_progress(const orchestrator::DeploymentStep& step, std::size_t completed,
                                     std::size_t total, std::string_view phase);

class TaskDeploymentActivitySink final : public orchestrator::DeploymentActivitySink {
 public:
  TaskDeploymentActivitySink(const orchestrator::TaskHandle& task, const orchestrator::DeploymentStep& step,
                             std::size_t index, std::size_t total)
      : task_(task), step_(step), index_(index), total_(total) {}

  // None, or "telvo.deployment.cancelled" when the task must stop (then nothing is recorded when
  // it already had to before the report).
  std::optional<std::string> report_activity(const orchestrator::DeploymentActivity& activity) override;

  // The activities of phase source_failed and installation_failed, as reported.
  std::vector<json::Value>& source_failures() { return source_failures_; }
  std::vector<json::Value>& installation_failures() { return installation_failures_; }

 private:
  const orchestrator::TaskHandle& task_;
  const orchestrator::DeploymentStep& step_;
  std::size_t index_;
  std::size_t total_;
  std::vector<json::Value> source_failures_;
  std::vector<json::Value> installation_failures_;
};

}  // namespace telvo::project_manager
