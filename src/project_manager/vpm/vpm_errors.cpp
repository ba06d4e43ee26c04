#include "project_manager/vpm/vpm_errors.hpp"

namespace telvo::project_manager {
namespace {

using core::AppErrorV1;

using core::ErrorCategory;

std::string joined(std::string_view context, std::string_view cause) {
  std::string out(context);
  out += ": ";
  out += cause;
  return out;
}

}  // namespace

AppErrorV1 vpm_error(std::string_view code, ErrorCategory category, std::string_view message_key,
                     std::string_view correlation_id) {
  return core::new_app_error(std::string(code), category, std::string(message_key), std::string(correlation_id));
}

AppErrorV1 vpm_error_with_reason(std::string_view code, ErrorCategory category, std::string_view message_key,
                                 std::string_view correlation_id, std::string reason) {
  return core::app_error_with_param(vpm_error(code, category, message_key, correlation_id), "reason",
                                    std::move(reason));
}

AppErrorV1 build_vpm_repo_write_error(std::string_view context, std::string_view cause) {
  return vpm_error_with_reason(kVpmRepoWriteFailed, ErrorCategory::external_failure,
                               "errors.vpm.repoWriteFailed", "corr-vpm-repo-write", joined(context, cause));
}

AppErrorV1 build_vpm_local_package_register_error(std::string_view context, std::string_view cause) {
  return vpm_error_with_reason(kVpmLocalPackageRegisterFailed, ErrorCategory::external_failure,
                               "errors.vpm.localPackageRegisterFailed", "corr-vpm-local-package",
                               joined(context, cause));
}

AppErrorV1 build_vpm_backend_unavailable_error(std::string_view context, std::string_view cause) {
  return vpm_error_with_reason(kVpmBackendUnavailable, ErrorCategory::unavailable,
                               "errors.vpm.backendUnavailable", "corr-vpm-catalog", joined(context, cause));
}

AppErrorV1 build_vpm_project_load_error(std::string_view context, std::string_view cause) {
  return vpm_error_with_reason(kVpmProjectLoadFailed, ErrorCategory::external_failure,
                               "errors.vpm.projectLoadFailed", "corr-vpm-lib", joined(context, cause));
}

AppErrorV1 build_vpm_preview_error(std::string_view context, std::string_view cause) {
  return vpm_error_with_reason(kVpmPreviewFailed, ErrorCategory::external_failure,
                               "errors.vpm.previewFailed", "corr-vpm-lib", joined(context, cause));
}

AppErrorV1 map_vpm_removal_failure(const VpmRemovalFailure& failure, std::string_view context) {
  if (!failure.not_installed)
    return vpm_error_with_reason(kVpmPreviewFailed, ErrorCategory::external_failure,
                                 "errors.vpm.removeFailed", "corr-vpm-remove", joined(context, failure.text));
  std::string names;
  for (const auto& n : failure.names) names += (names.empty() ? "" : ", ") + n;
  auto error = vpm_error_with_reason(kVpmPackageNotInstalled, ErrorCategory::validation,
                                     "errors.vpm.removeFailed", "corr-vpm-remove", joined(context, failure.text));
  return core::app_error_with_param(std::move(error), "packages", std::move(names));
}

AppErrorV1 local_package_invalid_error(std::string reason) {
  return vpm_error_with_reason(kVpmLocalPackageInvalid, ErrorCategory::validation,
                               "errors.vpm.localPackageInvalid", "corr-vpm-local-package", std::move(reason));
}

AppErrorV1 repo_invalid_error(std::string reason) {
  return vpm_error_with_reason(kVpmRepoInvalid, ErrorCategory::validation, "errors.vpm.repoInvalid",
                               "corr-vpm-repo-write", std::move(reason));
}

AppErrorV1 repo_fetch_failed_error(std::string reason) {
  return vpm_error_with_reason(kVpmRepoFetchFailed, ErrorCategory::external_failure,
                               "errors.vpm.repoFetchFailed", "corr-vpm-repo-write", std::move(reason));
}

AppErrorV1 repo_not_found_error(std::string_view repo_id) {
  return core::app_error_with_param(
      vpm_error(kVpmRepoNotFound, ErrorCategory::validation, "errors.vpm.repoNotFound", "corr-vpm-repo-write"),
      "repoId", std::string(repo_id));
}

AppErrorV1 repo_state_unavailable_error(std::string_view reader_reason) {
  return build_vpm_backend_unavailable_error("reading the TELVO repository state file", reader_reason);
}

AppErrorV1 project_creation_error(std::string reason) {
  return vpm_error_with_reason(kVpmTemplateMissing, ErrorCategory::external_failure,
                               "errors.vpm.templateCopyFailed", "corr-vpm-create", std::move(reason));
}

}  // namespace telvo::project_manager
