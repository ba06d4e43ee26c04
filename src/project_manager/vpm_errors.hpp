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
