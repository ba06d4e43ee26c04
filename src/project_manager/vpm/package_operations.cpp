// Long because it holds the ten package operations, each turning its backend call's outcome into
// an operation record.
#include "project_manager/vpm/package_operations.hpp"

#include <cmath>

#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "core/utf16.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "platform/http/transfer_cancellation.hpp"
#include "project_manager/vpm/vpm_errors.hpp"

namespace telvo::project_manager {

namespace {

using core::AppErrorV1;

// The guards of a rejected record and their codes.
constexpr std::string_view kExecutionFailed = "execution_failed";
constexpr std::string_view kExecutionFailedCode = "telvo.packages.execution_failed";
constexpr std::string_view kPackageNotFound = "package_not_found";
constexpr std::string_view kPackageNotFoundCode = "telvo.packages.package_not_found";
constexpr std::string_view kPreviewDrift = "preview_drift";
constexpr std::string_view kPreviewDriftCode = "telvo.packages.preview_drift";

// The operation's record tag, its envelope version and the method name.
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

const Operation& operation_of(const EnableRepo&) { return kEnable; }
const Operation& operation_of(const DisableRepo&) { return kDisable; }
const Operation& operation_of(const RefreshRepo&) { return kRefresh; }
const Operation& operation_of(const RemoveRepo&) { return kRemoveRepo; }
const Operation& operation_of(const AddLocalRepo&) { return kAddLocal; }
const Operation& operation_of(const AddRemoteRepo&) { return kAddRemote; }
const Operation& operation_of(const RegisterLocalPackage&) { return kRegister; }
const Operation& operation_of(const CreateProjectFromTemplate&) { return kCreate; }
const Operation& operation_of(const ApplyPackageRemoval&) { return kApplyRemove; }
const Operation& operation_of(const ApplyPackageInstall&) { return kApplyInstall; }

json::Value task_result(const Operation& op, json::Value record) {
  json::Object out;
  out.insert("schemaVersion", json::Value(op.envelope));
  out.insert("operation", json::Value(op.method));
  out.insert("result", std::move(record));
  return json::Value(std::move(out));
}

// {schemaVersion: tag, kind: "rejected", guard, code, detail}
json::Value build_package_op_rejection(const Operation& op, std::string_view guard, std::string_view code,
                                       std::string detail) {
  json::Object out;
  out.insert("schemaVersion", json::Value(op.tag));
  out.insert("kind", json::Value("rejected"));
  out.insert("guard", json::Value(guard));
  out.insert("code", json::Value(code));
  out.insert("detail", json::Value(std::move(detail)));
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

json::Object record_head(const Operation& op, std::string_view kind) {
  json::Object out;
  out.insert("schemaVersion", json::Value(op.tag));
  out.insert("kind", json::Value(kind));
  return out;
}

// A single-call operation: the success record from `build`, or "execution_failed" whatever the
// code.
template <typename T, typename Build>
json::Value single_call(const Operation& op, const Result<T, AppErrorV1>& outcome, Build build) {
  if (!outcome.has_value()) {
    return task_result(
        op, build_package_op_rejection(op, kExecutionFailed, kExecutionFailedCode, port_detail(outcome.error())));
  }
  return task_result(op, json::Value(build()));
}

json::Value repo_id_record(const Operation& op, std::string_view kind, const std::string& repo_id) {
  json::Object out = record_head(op, kind);
  out.insert("repoId", json::Value(repo_id));
  return json::Value(std::move(out));
}

// The guard and code of a backend failure in an apply.
json::Value apply_rejection(const Operation& op, const AppErrorV1& error, std::string_view not_found_code) {
  std::string_view guard = kExecutionFailed;
  std::string_view code = kExecutionFailedCode;
  if (error.code == not_found_code) {
    guard = kPackageNotFound;
    code = kPackageNotFoundCode;
  } else if (error.code == kVpmPreviewDrift) {
    guard = kPreviewDrift;
    code = kPreviewDriftCode;
  }
  return build_package_op_rejection(op, guard, code, port_detail(error));
}

struct ApplySteps {
  const Operation& op;
  std::string_view not_found_code;
  std::string_view member;  // "removed" or "applied"
};

template <typename Preview, typename Apply, typename Receipt>
json::Value apply_steps(const ApplySteps& steps, const std::string& confirmed_digest, Preview preview, Apply apply,
                        Receipt receipt) {
  const Operation& op = steps.op;
  auto fresh = preview();
  if (!fresh.has_value()) return task_result(op, apply_rejection(op, fresh.error(), steps.not_found_code));
  if (fresh->digest != confirmed_digest) {
    return task_result(
        op, build_package_op_rejection(op, kPreviewDrift, kPreviewDriftCode,
                                       "confirmed digest " + confirmed_digest +
                                           " does not match the re-computed preview digest " + fresh->digest));
  }
  // A task cancelled while it previewed stops before it changes the project.
  if (platform::http::transfer_cancelled()) {
    return task_result(
        op, build_package_op_rejection(op, kExecutionFailed, kExecutionFailedCode, "cancelled before the apply"));
  }
  auto applied = apply();
  if (!applied.has_value()) return task_result(op, apply_rejection(op, applied.error(), steps.not_found_code));
  const json::Value* items = applied->is_object() ? applied->get(steps.member) : nullptr;
  if (items == nullptr || !items->is_array()) {
    const std::string member(steps.member);
    return task_result(op, build_package_op_rejection(op, kExecutionFailed, kExecutionFailedCode,
                                                      "the backend result carried no `" + member +
                                                          "` item array (port contract: {\"" + member + "\": items})"));
  }
  return task_result(op, receipt(*items));
}

json::Value text_list(const std::vector<std::string>& items) {
  json::Array out;
  for (const std::string& item : items) out.push_back(json::Value(item));
  return json::Value(std::move(out));
}

json::Value run_enable_repo_task(const PackageBackend& backend, const EnableRepo& op) {
  return single_call(kEnable, backend.enable_repo(op.repo_id),
                     [&] { return repo_id_record(kEnable, "enabled", op.repo_id); });
}

json::Value run_disable_repo_task(const PackageBackend& backend, const DisableRepo& op) {
  return single_call(kDisable, backend.disable_repo(op.repo_id),
                     [&] { return repo_id_record(kDisable, "disabled", op.repo_id); });
}

json::Value run_remove_repo_task(const PackageBackend& backend, const RemoveRepo& op) {
  return single_call(kRemoveRepo, backend.remove_repo(op.repo_id),
                     [&] { return repo_id_record(kRemoveRepo, "removed", op.repo_id); });
}

json::Value run_refresh_repo_task(const PackageBackend& backend, const RefreshRepo& op) {
  auto outcome = backend.refresh_repo(op.repo_id);
  return single_call(kRefresh, outcome, [&] {
    json::Object out = record_head(kRefresh, "refreshed");
    out.insert("repoId", json::Value(op.repo_id));
    out.insert("cacheUpdated", json::Value(*outcome));
    return json::Value(std::move(out));
  });
}

json::Value run_add_local_repo_task(const PackageBackend& backend, const AddLocalRepo& op) {
  return single_call(kAddLocal, backend.add_local_repo(core::path_from_utf8(op.path), op.name), [&] {
    json::Object out = record_head(kAddLocal, "repoReceipt");
    out.insert("repoType", json::Value("local"));
    out.insert("path", json::Value(op.path));
    out.insert("name", json::Value(op.name));
    return json::Value(std::move(out));
  });
}

json::Value run_add_remote_repo_task(const PackageBackend& backend, const AddRemoteRepo& op) {
  return single_call(kAddRemote, backend.add_remote_repo(op.url, op.name), [&] {
    json::Object out = record_head(kAddRemote, "repoReceipt");
    out.insert("repoType", json::Value("remote"));
    out.insert("url", json::Value(op.url));
    out.insert("name", json::Value(op.name));
    return json::Value(std::move(out));
  });
}

json::Value run_register_local_package_task(const PackageBackend& backend, const RegisterLocalPackage& op) {
  return single_call(kRegister, backend.register_local_package(core::path_from_utf8(op.package_root)), [&] {
    json::Object out = record_head(kRegister, "registered");
    out.insert("packageRoot", json::Value(op.package_root));
    return json::Value(std::move(out));
  });
}

json::Value run_create_project_task(const PackageBackend& backend, const CreateProjectFromTemplate& op) {
  auto created = backend.create_project_from_template(core::path_from_utf8(op.parent), op.name, op.template_id);
  return single_call(kCreate, created, [&] {
    json::Object out = record_head(kCreate, "created");
    out.insert("projectId", json::Value(created->id));
    out.insert("projectPath", json::Value(core::path_utf8_lossy(created->path)));
    return json::Value(std::move(out));
  });
}

json::Value run_apply_remove_task(const PackageBackend& backend, const ApplyPackageRemoval& op) {
  const ProjectRef project{op.project_path, core::path_from_utf8(op.project_path)};
  return apply_steps(
      {kApplyRemove, kVpmPackageNotInstalled, "removed"}, op.confirmed_digest,
      [&] { return backend.preview_package_removal(project, op.package_ids); },
      [&] { return backend.apply_package_removal(project, op.package_ids, op.confirmed_digest); },
      [&](const json::Value& items) {
        json::Object out = record_head(kApplyRemove, "receipt");
        out.insert("projectPath", json::Value(op.project_path));
        out.insert("confirmedDigest", json::Value(op.confirmed_digest));
        out.insert("requestedPackageIds", text_list(op.package_ids));
        out.insert("removedItems", items);
        return json::Value(std::move(out));
      });
}

json::Value run_apply_install_task(const PackageBackend& backend, const ApplyPackageInstall& op) {
  const ProjectRef project{op.project_path, core::path_from_utf8(op.project_path)};
  const InstallPreviewReuse reuse;  // the apply reads the listings its preview fetched
  return apply_steps(
      {kApplyInstall, kVpmNoMatchingPackage, "applied"}, op.confirmed_digest,
      [&] { return backend.compute_install_preview(project, op.packages); },
      [&] { return backend.apply_package_install(project, op.packages, op.confirmed_digest); },
      [&](const json::Value& items) {
        json::Object out = record_head(kApplyInstall, "receipt");
        out.insert("projectPath", json::Value(op.project_path));
        out.insert("confirmedDigest", json::Value(op.confirmed_digest));
        out.insert("requestedPackages", core::cant_fail(json::to_value(op.packages), "package requests always write"));
        out.insert("appliedItems", items);
        return json::Value(std::move(out));
      });
}

// Each kind's task body, by the kind.
struct OperationRunner {
  const PackageBackend& backend;
  json::Value operator()(const EnableRepo& op) const { return run_enable_repo_task(backend, op); }
  json::Value operator()(const DisableRepo& op) const { return run_disable_repo_task(backend, op); }
  json::Value operator()(const RemoveRepo& op) const { return run_remove_repo_task(backend, op); }
  json::Value operator()(const RefreshRepo& op) const { return run_refresh_repo_task(backend, op); }
  json::Value operator()(const AddLocalRepo& op) const { return run_add_local_repo_task(backend, op); }
  json::Value operator()(const AddRemoteRepo& op) const { return run_add_remote_repo_task(backend, op); }
  json::Value operator()(const RegisterLocalPackage& op) const { return run_register_local_package_task(backend, op); }
  json::Value operator()(const CreateProjectFromTemplate& op) const { return run_create_project_task(backend, op); }
  json::Value operator()(const ApplyPackageRemoval& op) const { return run_apply_remove_task(backend, op); }
  json::Value operator()(const ApplyPackageInstall& op) const { return run_apply_install_task(backend, op); }
};

}  // namespace

PackageOperationName package_operation_name(const PackageOperation& operation) {
  const Operation& op = std::visit([](const auto& kind) -> const Operation& { return operation_of(kind); }, operation);
  return PackageOperationName{op.method, op.envelope};
}

json::Value run_package_operation(const PackageBackend& backend, const PackageOperation& operation) {
  return std::visit(OperationRunner{backend}, operation);
}

Result<orchestrator::CommandAcceptedV1, core::AppErrorV1> submit_package_operation(
    orchestrator::TaskRuntime& runtime, std::shared_ptr<const PackageBackend> backend, PackageOperation operation,
    std::string correlation_id, PackageOperationHold hold) {
  orchestrator::TaskSpec spec;
  spec.correlation_id = std::move(correlation_id);
  spec.body = [backend = std::move(backend), operation = std::move(operation),
               hold = std::move(hold)](const orchestrator::TaskHandle& handle) -> orchestrator::TaskBodyOutcome {
    platform::http::TransferCancellationScope scope([&handle] { return handle.task_cancellation_requested(); });
    json::Value result;
    {
      const std::shared_ptr<void> held = hold ? hold() : nullptr;
      result = run_package_operation(*backend, operation);
    }
    const json::Value* record = result.get("result");
    const json::Value* kind = record != nullptr ? record->get("kind") : nullptr;
    const bool rejected = kind != nullptr && kind->is_string() && kind->as_string() == "rejected";
    if (rejected && handle.task_cancellation_requested()) return std::optional<json::Value>();
    return std::optional<json::Value>(std::move(result));
  };
  return runtime.submit_task_plain(std::move(spec));
}

}  // namespace telvo::project_manager
