// The code texts of the deployment family that the installers and the deployment adapter answer
// beyond those planning shares (orchestrator/deployment/deployment_codes.hpp).
#pragma once

#include <string_view>

#include "orchestrator/deployment/deployment_codes.hpp"

namespace telvo::project_manager::installer_codes {

using namespace orchestrator::deployment_codes;

inline constexpr std::string_view kLockUnavailable = "telvo.deployment.lock_unavailable";
inline constexpr std::string_view kActionRefused = "telvo.deployment.action_refused";
inline constexpr std::string_view kProcessFailed = "telvo.deployment.process_failed";
inline constexpr std::string_view kInstallFailed = "telvo.deployment.install_failed";
inline constexpr std::string_view kVendorResultUnreadable = "telvo.deployment.vendor_result_unreadable";
inline constexpr std::string_view kVendorInstallFailed = "telvo.deployment.vendor_install_failed";
inline constexpr std::string_view kEditorSourceChanged = "telvo.deployment.editor_source_changed";
inline constexpr std::string_view kEditorRegistrationFailed = "telvo.deployment.editor_registration_failed";
inline constexpr std::string_view kCliAcquisitionFailed = "telvo.deployment.cli_acquisition_failed";
inline constexpr std::string_view kCliIntegrityFailed = "telvo.deployment.cli_integrity_failed";
inline constexpr std::string_view kEditorDownloadFailed = "telvo.deployment.editor_download_failed";
inline constexpr std::string_view kEditorDownloadTimeout = "telvo.deployment.editor_download_timeout";
inline constexpr std::string_view kEditorHttpFailed = "telvo.deployment.editor_http_failed";
inline constexpr std::string_view kEditorRegionalRedirect = "telvo.deployment.editor_regional_redirect";
inline constexpr std::string_view kEditorRedirectFailed = "telvo.deployment.editor_redirect_failed";
inline constexpr std::string_view kEditorIntegrityFailed = "telvo.deployment.editor_integrity_failed";
inline constexpr std::string_view kElevationDeclined = "telvo.deployment.elevation_declined";
inline constexpr std::string_view kElevationRequired = "telvo.deployment.elevation_required";
inline constexpr std::string_view kInstallerDownloadFailed = "telvo.deployment.installer_download_failed";
inline constexpr std::string_view kInstallerIntegrityFailed = "telvo.deployment.installer_integrity_failed";
inline constexpr std::string_view kInstallerTimedOut = "telvo.deployment.installer_timed_out";
inline constexpr std::string_view kToolRunning = "telvo.deployment.tool_running";

}  // namespace telvo::project_manager::installer_codes
