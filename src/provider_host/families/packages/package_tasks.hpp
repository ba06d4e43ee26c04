// The ten package operation bodies: each calls the backend, turns the outcome into an operation
// record and returns {schemaVersion, operation, result}. A backend failure, a preview that drifted
// from the confirmed digest or a result that breaks the backend's contract is a record of kind
// "rejected" in the result: the task itself always succeeds. A backend failure's detail begins
// "port code {code}: {messageKey}" and goes on with the backend's reason.
//
// Each body runs once on its task's worker thread; they share the backend, which accepts
// concurrent calls. The apply bodies of one project are serialised by their route.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_value.hpp"
#include "project_manager/vpm/vpm_backend.hpp"
#include "provider_host/families/shared/package_params.hpp"

namespace telvo::provider_host {

using project_manager::PackageBackend;

// {schemaVersion: tag, kind: "rejected", guard, code, detail}
json::Value build_package_op_rejection(std::string_view tag, std::string_view guard, std::string_view code,
                                       std::string detail);

json::Value run_enable_repo_task(const PackageBackend& backend, const std::string& repo_id);
json::Value run_disable_repo_task(const PackageBackend& backend, const std::string& repo_id);
json::Value run_remove_repo_task(const PackageBackend& backend, const std::string& repo_id);
json::Value run_refresh_repo_task(const PackageBackend& backend, const std::string& repo_id);
json::Value run_add_local_repo_task(const PackageBackend& backend, const std::string& path, const std::string& name);
json::Value run_add_remote_repo_task(const PackageBackend& backend, const std::string& url, const std::string& name);
json::Value run_register_local_package_task(const PackageBackend& backend, const std::string& package_root);
json::Value run_create_project_task(const PackageBackend& backend, const std::string& parent, const std::string& name,
                                    const std::optional<std::string>& template_id);
json::Value run_apply_remove_task(const PackageBackend& backend, const RemoveRequestParams& params);
json::Value run_apply_install_task(const PackageBackend& backend, const InstallRequestParams& params);

}  // namespace telvo::provider_host
