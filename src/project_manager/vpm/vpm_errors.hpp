// The "telvo.vpm." error family: every failure of the VPM backend is one of these AppErrorV1
// records, with a fixed code, category, message key and correlation id per row and text
// parameters. A `reason` built from a context and a cause reads "{context}: {cause}".
//
// Pure builders; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"

namespace telvo::project_manager {

// The codes of the family, one constant each.
inline constexpr std::string_view kVpmApplyFailed = "telvo.vpm.apply_failed";
inline constexpr std::string_view kVpmBackendUnavailable = "telvo.vpm.backend_unavailable";
inline constexpr std::string_view kVpmLocalPackageInvalid = "telvo.vpm.local_package_invalid";
inline constexpr std::string_view kVpmLocalPackageRegisterFailed = "telvo.vpm.local_package_register_failed";
inline constexpr std::string_view kVpmNoMatchingPackage = "telvo.vpm.no_matching_package";
inline constexpr std::string_view kVpmPackageNotInstalled = "telvo.vpm.package_not_installed";
inline constexpr std::string_view kVpmPreviewDrift = "telvo.vpm.preview_drift";
inline constexpr std::string_view kVpmPreviewFailed = "telvo.vpm.preview_failed";
inline constexpr std::string_view kVpmProjectLoadFailed = "telvo.vpm.project_load_failed";
inline constexpr std::string_view kVpmRepoFetchFailed = "telvo.vpm.repo_fetch_failed";
inline constexpr std::string_view kVpmRepoInvalid = "telvo.vpm.repo_invalid";
inline constexpr std::string_view kVpmRepoNotFound = "telvo.vpm.repo_not_found";
inline constexpr std::string_view kVpmRepoWriteFailed = "telvo.vpm.repo_write_failed";
inline constexpr std::string_view kVpmTemplateMissing = "telvo.vpm.template_missing";

// A record of the family with no parameters (category, key and correlation id as given).
core::AppErrorV1 vpm_error(std::string_view code, core::ErrorCategory category, std::string_view message_key,
                           std::string_view correlation_id);
core::AppErrorV1 vpm_error_with_reason(std::string_view code, core::ErrorCategory category,
                                       std::string_view message_key, std::string_view correlation_id,
                                       std::string reason);

// The shared builders, each with `reason` = context ": " cause.
core::AppErrorV1 build_vpm_repo_write_error(std::string_view context, std::string_view cause);
core::AppErrorV1 build_vpm_local_package_register_error(std::string_view context, std::string_view cause);
core::AppErrorV1 build_vpm_backend_unavailable_error(std::string_view context, std::string_view cause);
core::AppErrorV1 build_vpm_project_load_error(std::string_view context, std::string_view cause);
core::AppErrorV1 build_vpm_preview_error(std::string_view context, std::string_view cause);

// A removal refusal of the VPM library: not installed (with "packages") or another failure.
struct VpmRemovalFailure {
  bool not_installed = false;
  std::vector<std::string> names;  // not installed or conflicting
  std::string text;                // the library's text of the failure
};
core::AppErrorV1 map_vpm_removal_failure(const VpmRemovalFailure& failure, std::string_view context);

core::AppErrorV1 local_package_invalid_error(std::string reason);
core::AppErrorV1 repo_invalid_error(std::string reason);
core::AppErrorV1 repo_fetch_failed_error(std::string reason);
core::AppErrorV1 repo_not_found_error(std::string_view repo_id);
core::AppErrorV1 repo_state_unavailable_error(std::string_view reader_reason);
core::AppErrorV1 project_creation_error(std::string reason);

}  // namespace telvo::project_manager
