// The error records of the deployment family: any code text that the intent check, planning,
// the task body or an adapter step answers becomes an AppErrorV1 whose category follows from the
// code alone, with the one message key "errors.deployment.failed", recoverable, not retryable.
//
// Pure functions; any thread.
#pragma once

#include <string_view>

#include "core/app_error.hpp"
#include "orchestrator/deployment_records.hpp"

namespace telvo::project_manager {

inline constexpr std::string_view kDeploymentMessageKey = "errors.deployment.failed";

// "invalid_" anywhere → validation; the installers' failure codes → external_failure;
// "telvo.deployment.installer_unavailable" → dependency; anything else → conflict.
core::ErrorCategory deployment_error_category(std::string_view code);

core::AppErrorV1 deployment_error(std::string_view code, std::string_view correlation_id);

// deployment_error with the one parameter `component`, the failed step's component.
core::AppErrorV1 deployment_component_error(std::string_view code, std::string_view correlation_id,
                                            const orchestrator::DeploymentStep& step);

}  // namespace telvo::project_manager
