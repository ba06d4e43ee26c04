#include "project_manager/deployment/deployment_errors.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace telvo::project_manager {
namespace {

constexpr std::array<std::string_view, 16> kExternalFailures = {
    "telvo.deployment.process_failed",          "telvo.deployment.install_failed",
    "telvo.deployment.elevation_required",      "telvo.deployment.elevation_declined",
    "telvo.deployment.verification_failed",     "telvo.deployment.installer_timed_out",
    "telvo.deployment.cli_acquisition_failed",  "telvo.deployment.editor_download_failed",
    "telvo.deployment.editor_integrity_failed", "telvo.deployment.vendor_result_unreadable",
    "telvo.deployment.cli_integrity_failed",    "telvo.deployment.vendor_install_failed",
    "telvo.deployment.editor_source_changed",   "telvo.deployment.installer_integrity_failed",
    "telvo.deployment.editor_registration_failed", "telvo.deployment.installer_download_failed",
};

}  // namespace

core::ErrorCategory deployment_error_category(std::string_view code) {
  if (code.find("invalid_") != std::string_view::npos) return core::ErrorCategory::validation;
  if (std::find(kExternalFailures.begin(), kExternalFailures.end(), code) != kExternalFailures.end()) {
    return core::ErrorCategory::external_failure;
  }
  if (code == "telvo.deployment.installer_unavailable") return core::ErrorCategory::dependency;
  return core::ErrorCategory::conflict;
}

core::AppErrorV1 deployment_error(std::string_view code, std::string_view correlation_id) {
  core::AppErrorV1 error = core::new_app_error(std::string(code), deployment_error_category(code),
                                               std::string(kDeploymentMessageKey), std::string(correlation_id));
  error.recoverable = true;
  return error;
}

core::AppErrorV1 deployment_component_error(std::string_view code, std::string_view correlation_id,
                                            const orchestrator::DeploymentStep& step) {
  return core::app_error_with_param(deployment_error(code, correlation_id), "component", step.component);
}

}  // namespace telvo::project_manager
