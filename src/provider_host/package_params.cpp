#include "provider_host/package_params.hpp"

#include <algorithm>
#include <set>

#include "provider_host/frame_protocol.hpp"

namespace telvo::provider_host {

namespace {

const json::Object* params_object(const json::Value& payload) {
  const json::Value* params = payload.get("params");
  if (params == nullptr || !params->is_object()) return nullptr;
  return &params->as_object();
}

bool contains(std::initializer_list<std::string_view> names, std::string_view key) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

// A non-empty array of non-empty distinct texts.
std::optional<std::vector<std::string>> distinct_texts(const json::Value* value) {
  if (value == nullptr || !value->is_array() || value->as_array().empty()) return std::nullopt;
  std::vector<std::string> out;
  std::set<std::string_view> seen;
  for (const json::Value& item : value->as_array()) {
    if (!item.is_string() || item.as_string().empty() || !seen.insert(item.as_string()).second) return std::nullopt;
    out.push_back(item.as_string());
  }
  return out;
}

// The shared head of the install and removal readers: member names, digest presence and rule,
// project path.
template <typename Params>
std::optional<Params> read_project_change_head(const json::Object& params, bool digest_required) {
  const json::Value* digest = params.find("confirmedDigest");
  if ((digest != nullptr) != digest_required) return std::nullopt;
  Params out;
  auto path = non_empty_text(params, "projectPath");
  if (!path) return std::nullopt;
  out.project_path = std::move(*path);
  return out;
}

}  // namespace

const json::Object* params_with_members_among(const json::Value& payload, std::initializer_list<std::string_view> allowed) {
  const json::Object* params = params_object(payload);
  if (params == nullptr) return nullptr;
  for (const auto& member : *params) {
    if (!contains(allowed, member.key)) return nullptr;
  }
  return params;
}

const json::Object* params_with_exactly(const json::Value& payload, std::initializer_list<std::string_view> names) {
  const json::Object* params = params_with_members_among(payload, names);
  if (params == nullptr || params->size() != names.size()) return nullptr;
  return params;
}

std::optional<std::string> non_empty_text(const json::Object& params, std::string_view key) {
  const json::Value* value = params.find(key);
  if (value == nullptr || !value->is_string() || value->as_string().empty()) return std::nullopt;
  return value->as_string();
}

std::optional<std::string> read_project_path_param(const json::Value& payload) {
  const json::Object* params = params_with_exactly(payload, {"projectPath"});
  return params == nullptr ? std::nullopt : non_empty_text(*params, "projectPath");
}

std::optional<std::string> read_repo_id_param(const json::Value& payload) {
  const json::Object* params = params_with_exactly(payload, {"repoId"});
  return params == nullptr ? std::nullopt : non_empty_text(*params, "repoId");
}

std::optional<RemoveRequestParams> read_package_ids_params(const json::Value& payload, bool digest_required) {
  const json::Object* params = params_with_members_among(payload, {"packageIds", "confirmedDigest", "projectPath"});
  if (params == nullptr) return std::nullopt;
  auto out = read_project_change_head<RemoveRequestParams>(*params, digest_required);
  if (!out) return std::nullopt;
  auto ids = distinct_texts(params->find("packageIds"));
  if (!ids) return std::nullopt;
  out->package_ids = std::move(*ids);
  if (digest_required) {
    auto digest = non_empty_text(*params, "confirmedDigest");
    if (!digest) return std::nullopt;
    out->confirmed_digest = std::move(*digest);
  }
  return out;
}

std::optional<InstallRequestParams> read_package_requests_params(const json::Value& payload, bool digest_required) {
  const json::Object* params = params_with_members_among(payload, {"packages", "confirmedDigest", "projectPath"});
  if (params == nullptr) return std::nullopt;
  auto out = read_project_change_head<InstallRequestParams>(*params, digest_required);
  if (!out) return std::nullopt;
  const json::Value* packages = params->find("packages");
  if (packages == nullptr || !packages->is_array() || packages->as_array().empty()) return std::nullopt;
  std::set<std::string_view> seen;
  for (const json::Value& item : packages->as_array()) {
    if (!item.is_object() || item.as_object().size() != 2) return std::nullopt;
    const json::Object& entry = item.as_object();
    auto id = non_empty_text(entry, "packageId");
    const json::Value* version = entry.find("version");
    if (!id || version == nullptr) return std::nullopt;
    project_manager::PackageRequestV1 request{std::move(*id), std::nullopt};
    if (version->is_string() && !version->as_string().empty()) {
      request.version = version->as_string();
    } else if (!version->is_null()) {
      return std::nullopt;
    }
    if (!seen.insert(entry.find("packageId")->as_string()).second) return std::nullopt;
    out->packages.push_back(std::move(request));
  }
  if (digest_required) {
    auto digest = non_empty_text(*params, "confirmedDigest");
    if (!digest) return std::nullopt;
    out->confirmed_digest = std::move(*digest);
  }
  return out;
}

json::Value invalid_package_params_response(std::string_view request_id, std::string_view correlation_id) {
  return error_response(request_id, correlation_id, "telvo.packages.invalid_params", "errors.packages.invalidParams",
                        "validation");
}

json::Value task_receipt(std::string_view schema_version, std::string_view operation, std::string_view task_id,
                         std::string_view correlation_id) {
  json::Object out;
  out.insert("schemaVersion", json::Value(schema_version));
  out.insert("operation", json::Value(operation));
  out.insert("taskId", json::Value(task_id));
  out.insert("correlationId", json::Value(correlation_id));
  return json::Value(std::move(out));
}

json::Value task_accepted_response(const Result<orchestrator::CommandAcceptedV1, core::AppErrorV1>& submitted,
                                   std::string_view operation, std::string_view schema_version,
                                   std::string_view request_id, std::string_view correlation_id) {
  if (!submitted.has_value()) {
    return error_response(request_id, correlation_id, "telvo.provider.persistence_failed",
                          "errors.provider.persistence", "internal");
  }
  return success_response(request_id, task_receipt(schema_version, operation, submitted->task_id, correlation_id));
}

}  // namespace telvo::provider_host
