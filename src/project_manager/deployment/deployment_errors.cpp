#include "project_manager/deployment/deployment_errors.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "project_manager/installers/installer_codes.hpp"

namespace telvo::project_manager {
namespace {

namespace codes = installer_codes;

constexpr std::array<std::string_view, 16> kExternalFailures = {
    codes::kProcessFailed,
    codes::kInstallFailed,
    codes::kElevationRequired,
    codes::kElevationDeclined,
    codes::kVerificationFailed,
    codes::kInstallerTimedOut,
    codes::kCliAcquisitionFailed,
    codes::kEditorDownloadFailed,
    codes::kEditorIntegrityFailed,
    codes::kVendorResultUnreadable,
    codes::kCliIntegrityFailed,
    codes::kVendorInstallFailed,
    codes::kEditorSourceChanged,
    codes::kInstallerIntegrityFailed,
    codes::kEditorRegistrationFailed,
    codes::kInstallerDownloadFailed,
};

}  // namespace

core::ErrorCategory deployment_error_category(std::string_view code) {
  if (code.find("invalid_") != std::string_view::npos) return core::ErrorCategory::validation;
  if (std::find(kExternalFailures.begin(), kExternalFailures.end(), code) != kExternalFailures.end()) {
    return core::ErrorCategory::external_failure;
  }
  if (code == codes::kInstallerUnavailable) return core::ErrorCategory::dependency;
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
