// The strict parameter readers of the packages and project routes and their shared answers.
//
// `params` must be a JSON object with exactly the members a method names; texts must be
// non-empty strings and are taken as sent (no trimming, case folding or path normalisation).
// A reader answers nothing on any breach; the route then answers its family's one
// invalid-parameters error, which names no field. Pure functions; any thread.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/tasks/task_records.hpp"
#include "project_manager/vpm_records.hpp"

namespace telvo::provider_host {

struct InstallRequestParams {
  std::string project_path;
  std::vector<project_manager::PackageRequestV1> packages;
  std::string confirmed_digest;  // empty when the method forbids it
};

struct RemoveRequestParams {
  std::string project_path;
  std::vector<std::string> package_ids;
  std::string confirmed_digest;  // empty when the method forbids it
};

// `params` when it is an object whose member names are all among `allowed`.
const json::Object* params_with_members_among(const json::Value& payload, std::initializer_list<std::string_view> allowed);
// `params` when it is an object with exactly the members `names`.
const json::Object* params_with_exactly(const json::Value& payload, std::initializer_list<std::string_view> names);
// The member as a non-empty string.
std::optional<std::string> non_empty_text(const json::Object& params, std::string_view key);

std::optional<std::string> read_project_path_param(const json::Value& payload);
std::optional<std::string> read_repo_id_param(const json::Value& payload);
std::optional<RemoveRequestParams> read_package_ids_params(const json::Value& payload, bool digest_required);
std::optional<InstallRequestParams> read_package_requests_params(const json::Value& payload, bool digest_required);

json::Value invalid_package_params_response(std::string_view request_id, std::string_view correlation_id);

// A submission's outcome as the answer: {schemaVersion, operation, taskId, correlationId}, or
// "telvo.provider.persistence_failed" (the cause dropped).
json::Value task_accepted_response(const Result<orchestrator::CommandAcceptedV1, core::AppErrorV1>& submitted,
                                   std::string_view operation, std::string_view schema_version,
                                   std::string_view request_id, std::string_view correlation_id);

// {schemaVersion, operation, taskId, correlationId}
json::Value task_receipt(std::string_view schema_version, std::string_view operation, std::string_view task_id,
                         std::string_view correlation_id);

}  // namespace telvo::provider_host
