// Execution of a confirmed deployment plan. execute_deployment checks the command and submits one
// idempotent task; its body, run_deployment_task, admits one deployment at a time in the process
// (the service's busy flag), plans again, refuses a plan whose digest is not the confirmed one,
// runs the steps through the adapter in plan order and plans once more to verify. It never
// installs what the confirmed plan does not name.
//
// execute_deployment runs on the request's thread; the body on the task's worker thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/deployment/deployment_planning.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::project_manager {

inline constexpr std::string_view kExecuteDeploymentOperation = "environment.executeDeployment";

// What the task body owns: built when the command is accepted, with the intent's lists sorted.
struct DeploymentTask {
  std::string correlation_id;
  orchestrator::DeploymentIntent intent;
  std::string confirmed_digest;
  std::shared_ptr<std::atomic<bool>> busy;
  std::shared_ptr<orchestrator::DeploymentAdapter> adapter;
};

// The receipt of the submitted task (or of an earlier identical command), or the error that
// refused the command: the intent check's code, "telvo.deployment.invalid_confirmation", or the
// runtime's (an idempotency conflict).
Result<orchestrator::CommandAcceptedV1, core::AppErrorV1> execute_deployment(
    const orchestrator::DeploymentService& service, const orchestrator::DeploymentIntent& intent,
    std::string_view confirmed_digest, std::string_view command_id, std::string_view correlation_id);

// The task body: the result document, an error, or none when stopped on request. The busy flag
// taken at its start is released on every way out.
orchestrator::TaskBodyOutcome run_deployment_task(const DeploymentTask& task, const orchestrator::TaskHandle& handle);

}  // namespace telvo::project_manager
