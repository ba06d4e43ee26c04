// Long because it holds the bodies of ten package tasks, each turning its backend call's outcome
// into an operation record.
#include "provider_host/families/packages/package_tasks.hpp"

#include <cmath>

#include "core/encoding.hpp"
#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "core/utf16.hpp"
#include "platform/http/transfer_cancellation.hpp"
#include "provider_host/protocol/error_codes.hpp"

namespace telvo::provider_host {

namespace {

using core::AppErrorV1;
using project_manager::ProjectRef;

constexpr std::string_view kExecutionFailed = "execution_failed";
constexpr std::string_view kExecutionFailedCode = codes::packages::kExecutionFailed;

json::Value task_result(std::string_view envelope, std::string_view operation, json::Value record) {
  json::Object out;
  out.insert("schemaVersion", json::Value(envelope));
  out.insert("operation", json::Value(operation));
  out.insert("result", std::move(record));
  return json::Value(std::move(out));
}

// A parameter's value as a detail shows it; a whole number without a fraction.
std::string param_text(const core::ParamValue& value) {
  if (value.is_text()) return value.as_text();
  if (value.is_bool()) return value.as_bool() ? "true" : "false";
  const double n = value.as_number();
  if (std::isfinite(n) && n == std::trunc(n) && std::fabs(n) < 1e15) return std::to_string(static_cast<long long>(n));
  return json::to_compact_string(json::Value(n));
}

// "port code {code}: {messageKey}", then what the backend said of the failure: its `reason`, and
// any other parameter as "{name} {value}", so that a refused change says which archive, file or
// step failed.
std::string port_detail(const AppErrorV1& error) {
  std::string out = "port code " + error.code + ": " + error.message_key;
  if (!error.params) return out;
  std::string said;
  const auto reason = error.params->find("reason");
  if (reason != error.params->end()) said = param_text(reason->second);
  for (const auto& [name, value] : *error.params) {
    if (name == "reason") continue;
    if (!said.empty()) said += "; ";
    said += name + " " + param_text(value);
  }
  if (!said.empty()) out += ": " + said;
  return out;
}

// The operation's tag and envelope version, the method name.
struct Operation {
  std::string_view tag;
  std::string_view envelope;
  std::string_view method;
};

constexpr Operation kEnable{"telvo.packages-ops/v0.6", "0.6", "packages.enableRepo"};
constexpr Operation kDisable{"telvo.packages-ops/v0.6", "0.6", "packages.disableRepo"};
constexpr Operation kRefresh{"telvo.packages-ops/v0.6", "0.6", "packages.refreshRepo"};
constexpr Operation kRemoveRepo{"telvo.packages-ops/v0.4", "0.4", "packages.removeRepo"};
constexpr Operation kAddLocal{"telvo.packages-ops/v0.4", "0.4", "packages.addLocalRepo"};
constexpr Operation kAddRemote{"telvo.packages-ops/v0.4", "0.4", "packages.addRemoteRepo"};
constexpr Operation kRegister{"telvo.packages-ops/v0.3", "0.3", "packages.registerLocalPackage"};
constexpr Operation kCreate{"telvo.packages-ops/v0.5", "0.5", "packages.createProject"};
constexpr Operation kApplyRemove{"telvo.packages-ops/v0.1", "0.1", "packages.applyRemove"};
constexpr Operation kApplyInstall{"telvo.packages-ops/v0.2", "0.2", "packages.applyInstall"};

json::Object record_head(const Operation& op, std::string_view kind) {
  json::Object out;
  out.insert("schemaVersion", json::Value(op.tag));
  out.insert("kind", json::Value(kind));
  return out;
}

// A single-call body: the success record from `build`, or "execution_failed" whatever the code.
template <typename T, typename Build>
json::Value single_call(const Operation& op, const Result<T, AppErrorV1>& outcome, Build build) {
  if (!outcome.has_value()) {
    return task_result(op.envelope, op.method,
                       build_package_op_rejection(op.tag, kExecutionFailed, kExecutionFailedCode,
                                                  port_detail(outcome.error())));
  }
  return task_result(op.envelope, op.method, json::Value(build()));
}

json::Value repo_id_record(const Operation& op, std::string_view kind, const std::string& repo_id) {
  json::Object out = record_head(op, kind);
  out.insert("repoId", json::Value(repo_id));
  return json::Value(std::move(out));
}

// The guard and code of a backend failure in an apply body.
json::Value apply_rejection(const Operation& op, const AppErrorV1& error, std::string_view not_found_code) {
  std::string_view guard = kExecutionFailed;
  std::string_view code = kExecutionFailedCode;
  if (error.code == not_found_code) {
    guard = "package_not_found";
    code = codes::packages::kPackageNotFound;
  } else if (error.code == codes::vpm::kPreviewDrift) {
    guard = "preview_drift";
    code = codes::packages::kPreviewDrift;
  }
  return build_package_op_rejection(op.tag, guard, code, port_detail(error));
}

struct ApplySteps {
  const Operation& op;
  std::string_view not_found_code;
  std::string_view member;  // "removed" or "applied"
};

template <typename Preview, typename Apply, typename Receipt>
json::Value apply_body(const ApplySteps& steps, const std::string& confirmed_digest, Preview preview, Apply apply,
                       Receipt receipt) {
  const Operation& op = steps.op;
  auto fresh = preview();
  if (!fresh.has_value()) {
    return task_result(op.envelope, op.method, apply_rejection(op, fresh.error(), steps.not_found_code));
  }
  if (fresh->digest != confirmed_digest) {
    return task_result(op.envelope, op.method,
                       build_package_op_rejection(op.tag, "preview_drift", codes::packages::kPreviewDrift,
                                                  "confirmed digest " + confirmed_digest +
                                                      " does not match the re-computed preview digest " + fresh->digest));
  }
  // A task cancelled while it previewed stops before it changes the project.
  if (platform::http::transfer_cancelled()) {
    return task_result(op.envelope, op.method,
                       build_package_op_rejection(op.tag, kExecutionFailed, kExecutionFailedCode,
                                                  "cancelled before the apply"));
  }
  auto applied = apply();
  if (!applied.has_value()) {
    return task_result(op.envelope, op.method, apply_rejection(op, applied.error(), steps.not_found_code));
  }
  const json::Value* items = applied->is_object() ? applied->get(steps.member) : nullptr;
  if (items == nullptr || !items->is_array()) {
    const std::string member(steps.member);
    return task_result(op.envelope, op.method,
                       build_package_op_rejection(op.tag, kExecutionFailed, kExecutionFailedCode,
                                                  "the backend result carried no `" + member +
                                                      "` item array (port contract: {\"" + member + "\": items})"));
  }
  return task_result(op.envelope, op.method, receipt(*items));
}

json::Value text_list(const std::vector<std::string>& items) {
  json::Array out;
  for (const std::string& item : items) out.push_back(json::Value(item));
  return json::Value(std::move(out));
}

}  // namespace

json::Value build_package_op_rejection(std::string_view tag, std::string_view guard, std::string_view code,
                                       std::string detail) {
  json::Object out;
  out.insert("schemaVersion", json::Value(tag));
  out.insert("kind", json::Value("rejected"));
  out.insert("guard", json::Value(guard));
  out.insert("code", json::Value(code));
  out.insert("detail", json::Value(std::move(detail)));
  return json::Value(std::move(out));
}

json::Value run_enable_repo_task(const PackageBackend& backend, const std::string& repo_id) {
  return single_call(kEnable, backend.enable_repo(repo_id), [&] { return repo_id_record(kEnable, "enabled", repo_id); });
}

json::Value run_disable_repo_task(const PackageBackend& backend, const std::string& repo_id) {
  return single_call(kDisable, backend.disable_repo(repo_id),
                     [&] { return repo_id_record(kDisable, "disabled", repo_id); });
}

json::Value run_remove_repo_task(const PackageBackend& backend, const std::string& repo_id) {
  return single_call(kRemoveRepo, backend.remove_repo(repo_id),
                     [&] { return repo_id_record(kRemoveRepo, "removed", repo_id); });
}

json::Value run_refresh_repo_task(const PackageBackend& backend, const std::string& repo_id) {
  auto outcome = backend.refresh_repo(repo_id);
  return single_call(kRefresh, outcome, [&] {
    json::Object out = record_head(kRefresh, "refreshed");
    out.insert("repoId", json::Value(repo_id));
    out.insert("cacheUpdated", json::Value(*outcome));
    return json::Value(std::move(out));
  });
}

json::Value run_add_local_repo_task(const PackageBackend& backend, const std::string& path, const std::string& name) {
  return single_call(kAddLocal, backend.add_local_repo(core::path_from_utf8(path), name), [&] {
    json::Object out = record_head(kAddLocal, "repoReceipt");
    out.insert("repoType", json::Value("local"));
    out.insert("path", json::Value(path));
    out.insert("name", json::Value(name));
    return json::Value(std::move(out));
  });
}

json::Value run_add_remote_repo_task(const PackageBackend& backend, const std::string& url, const std::string& name) {
  return single_call(kAddRemote, backend.add_remote_repo(url, name), [&] {
    json::Object out = record_head(kAddRemote, "repoReceipt");
    out.insert("repoType", json::Value("remote"));
    out.insert("url", json::Value(url));
    out.insert("name", json::Value(name));
    return json::Value(std::move(out));
  });
}

json::Value run_register_local_package_task(const PackageBackend& backend, const std::string& package_root) {
  return single_call(kRegister, backend.register_local_package(core::path_from_utf8(package_root)), [&] {
    json::Object out = record_head(kRegister, "registered");
    out.insert("packageRoot", json::Value(package_root));
    return json::Value(std::move(out));
  });
}

json::Value run_create_project_task(const PackageBackend& backend, const std::string& parent, const std::string& name,
                                    const std::optional<std::string>& template_id) {
  auto created = backend.create_project_from_template(core::path_from_utf8(parent), name, template_id);
  return single_call(kCreate, created, [&] {
    json::Object out = record_head(kCreate, "created");
    out.insert("projectId", json::Value(created->id));
    out.insert("projectPath", json::Value(core::path_utf8_lossy(created->path)));
    return json::Value(std::move(out));
  });
}

json::Value run_apply_remove_task(const PackageBackend& backend, const RemoveRequestParams& params) {
  const ProjectRef project{params.project_path, core::path_from_utf8(params.project_path)};
  return apply_body(
      {kApplyRemove, codes::vpm::kPackageNotInstalled, "removed"}, params.confirmed_digest,
      [&] { return backend.preview_package_removal(project, params.package_ids); },
      [&] { return backend.apply_package_removal(project, params.package_ids, params.confirmed_digest); },
      [&](const json::Value& items) {
        json::Object out = record_head(kApplyRemove, "receipt");
        out.insert("projectPath", json::Value(params.project_path));
        out.insert("confirmedDigest", json::Value(params.confirmed_digest));
        out.insert("requestedPackageIds", text_list(params.package_ids));
        out.insert("removedItems", items);
        return json::Value(std::move(out));
      });
}

json::Value run_apply_install_task(const PackageBackend& backend, const InstallRequestParams& params) {
  const ProjectRef project{params.project_path, core::path_from_utf8(params.project_path)};
  return apply_body(
      {kApplyInstall, codes::vpm::kNoMatchingPackage, "applied"}, params.confirmed_digest,
      [&] { return backend.compute_install_preview(project, params.packages); },
      [&] { return backend.apply_package_install(project, params.packages, params.confirmed_digest); },
      [&](const json::Value& items) {
        json::Object out = record_head(kApplyInstall, "receipt");
        out.insert("projectPath", json::Value(params.project_path));
        out.insert("confirmedDigest", json::Value(params.confirmed_digest));
        out.insert("requestedPackages",
                   core::cant_fail(json::to_value(params.packages), "package requests always write"));
        out.insert("appliedItems", items);
        return json::Value(std::move(out));
      });
}

}  // namespace telvo::provider_host
