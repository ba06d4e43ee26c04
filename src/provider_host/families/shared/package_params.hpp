// The strict parameter records of the packages and project routes and their shared answers.
//
// `params` must be a JSON object with exactly the members a method names; texts must be
// non-empty strings and are taken as sent (no trimming, case folding or path normalisation).
// A record that does not read is answered with its family's one invalid-parameters error, which
// names no field. Records and pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/tasks/task_records.hpp"
#include "project_manager/vpm/vpm_records.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

// {projectPath}
struct ProjectPathParams {
  std::string project_path;
};
TELVO_JSON_DECLARE_RECORD(ProjectPathParams);

// {repoId}
struct RepoIdParams {
  std::string repo_id;
};
TELVO_JSON_DECLARE_RECORD(RepoIdParams);

// {repoId, packageIds}: both present; repoId null or a text, packageIds null or a non-empty list
// of distinct texts.
struct RepoCatalogParams {
  std::optional<std::string> repo_id;
  std::optional<std::vector<std::string>> package_ids;
};
TELVO_JSON_DECLARE_RECORD(RepoCatalogParams);

// {projectPath, packageId}
struct PackageCatalogParams {
  std::string project_path;
  std::string package_id;
};
TELVO_JSON_DECLARE_RECORD(PackageCatalogParams);

// {packageRoot}
struct PackageRootParams {
  std::string package_root;
};
TELVO_JSON_DECLARE_RECORD(PackageRootParams);

// {path, name} and {url, name}
struct LocalRepoParams {
  std::string path;
  std::string name;
};
TELVO_JSON_DECLARE_RECORD(LocalRepoParams);

struct RemoteRepoParams {
  std::string url;
  std::string name;
};
TELVO_JSON_DECLARE_RECORD(RemoteRepoParams);

// {parent, name, template}: template present, null or a text.
struct CreateProjectParams {
  std::string parent;
  std::string name;
  std::optional<std::string> template_id;
};
TELVO_JSON_DECLARE_RECORD(CreateProjectParams);

// The apply form {projectPath, packageIds, confirmedDigest}: distinct package ids; the preview
// form (RemovePreviewParams) has no digest.
struct RemoveRequestParams {
  std::string project_path;
  std::vector<std::string> package_ids;
  std::string confirmed_digest;
};
TELVO_JSON_DECLARE_RECORD(RemoveRequestParams);

struct RemovePreviewParams {
  std::string project_path;
  std::vector<std::string> package_ids;
};
TELVO_JSON_DECLARE_RECORD(RemovePreviewParams);

// One requested package: {packageId, version}, version present, null or a text.
struct PackageRequestParams {
  std::string package_id;
  std::optional<std::string> version;
};
TELVO_JSON_DECLARE_RECORD(PackageRequestParams);

// {projectPath, packages} with distinct package ids, and the apply form with confirmedDigest.
// Each package is read by PackageRequestParams's rules straight into the form the install
// operations take, so that a long list is never held in two forms at once.
struct InstallPreviewParams {
  std::string project_path;
  std::vector<project_manager::PackageRequestV1> packages;
};
TELVO_JSON_DECLARE_RECORD(InstallPreviewParams);

struct InstallApplyParams {
  std::string project_path;
  std::vector<project_manager::PackageRequestV1> packages;
  std::string confirmed_digest;
};
TELVO_JSON_DECLARE_RECORD(InstallApplyParams);

// What the install operations take, in either form.
struct InstallRequestParams {
  std::string project_path;
  std::vector<project_manager::PackageRequestV1> packages;
  std::string confirmed_digest;  // empty for the preview form
};

// A `params` object read as {projectPath}; none when it does not read. The project route's reader
// of its path.
std::optional<std::string> read_project_path_param(json::Value params);
std::optional<std::string> read_project_path_param(std::string_view params_text);
// The removal and install params read from a `params` object (moved in) or from its text: the
// preview form, or the apply form when the digest is required; none when they do not read.
std::optional<RemoveRequestParams> read_package_ids_params(json::Value params, bool digest_required);
std::optional<RemoveRequestParams> read_package_ids_params(std::string_view params_text, bool digest_required);
std::optional<InstallRequestParams> read_package_requests_params(json::Value params, bool digest_required);
std::optional<InstallRequestParams> read_package_requests_params(std::string_view params_text, bool digest_required);

// "telvo.packages.invalid_params" / "errors.packages.invalidParams" / "validation", no params: the
// family's invalid-parameters answer.
RouteError invalid_package_params_error();
json::Value invalid_package_params_response(std::string_view request_id, std::string_view correlation_id);

// A submission's outcome as the answer: the receipt {schemaVersion, operation, taskId,
// correlationId}, or the refusal "telvo.provider.persistence_failed" (the cause dropped), the task
// database's own refusals (submission_refusal) as they are.
RouteAnswer task_accepted_response(const Result<orchestrator::CommandAcceptedV1, core::AppErrorV1>& submitted,
                                   std::string_view operation, std::string_view schema_version,
                                   std::string_view correlation_id);

}  // namespace telvo::provider_host
