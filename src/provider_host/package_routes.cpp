#include "provider_host/package_routes.hpp"

#include <array>
#include <functional>
#include <set>

#include "core/json_codec.hpp"
#include "project_manager/registered_projects.hpp"
#include "project_manager/vpm_backend.hpp"
#include "provider_host/frame_protocol.hpp"
#include "provider_host/package_params.hpp"
#include "provider_host/package_tasks.hpp"

namespace telvo::provider_host {

namespace {

using core::AppErrorV1;
using project_manager::ProjectRef;

// What one request sees: the present backend, the optional project service, the request.
struct Call {
  const std::shared_ptr<PackageBackend>& backend;
  const std::shared_ptr<ProjectService>& service;
  const RouteRequest& request;

  json::Value error(std::string_view code, std::string_view key, std::string_view category) const {
    return error_response(request.request_id, request.correlation_id, code, key, category);
  }
  json::Value unavailable() const {
    return error("telvo.packages.unavailable", "errors.packages.unavailable", "unavailable");
  }
  json::Value invalid_params() const {
    return invalid_package_params_response(request.request_id, request.correlation_id);
  }
  json::Value not_registered() const {
    return error("telvo.project.project_not_found", "errors.project.projectNotFound", "validation");
  }
  json::Value capability_missing() const {
    return error("telvo.vpm.capability_missing", "errors.vpm.capabilityMissing", "unavailable");
  }
  json::Value backend_error(const AppErrorV1& e) const {
    return error(e.code, e.message_key, json::enum_name(e.category));
  }
  json::Value query_result(json::Value result) const {
    json::Object out;
    out.insert("schemaVersion", json::Value("0.1"));
    out.insert("operation", json::Value(request.method));
    out.insert("result", std::move(result));
    return success_response(request.request_id, json::Value(std::move(out)));
  }
  // Submits `body` on the project service's runtime: the request's correlation id, no limit.
  json::Value submit(std::string_view schema_version, std::function<json::Value()> body) const {
    orchestrator::TaskSpec spec;
    spec.correlation_id = request.correlation_id;
    spec.body = [body = std::move(body)](const orchestrator::TaskHandle&) -> orchestrator::TaskBodyOutcome {
      return std::optional<json::Value>(body());
    };
    return task_accepted_response(service->runtime->submit_task_plain(std::move(spec)), request.method, schema_version,
                                  request.request_id, request.correlation_id);
  }
};

ProjectRef project_ref(const std::string& path) { return ProjectRef{path, std::filesystem::path(path)}; }

// A record written by its serializer, then `extra` members, the tag last.
template <typename T>
json::Value tagged(const T& record, std::string_view tag, std::initializer_list<std::pair<std::string_view, json::Value>> extra = {}) {
  json::Value out = json::to_value_infallible(record);
  for (const auto& [key, value] : extra) out.as_object().insert(std::string(key), value);
  out.as_object().insert("schemaVersion", json::Value(tag));
  return out;
}

template <typename T>
json::Value list_value(const std::vector<T>& items) {
  return json::to_value_infallible(items);
}

// ---- queries -------------------------------------------------------------------------------

json::Value list_repos(const Call& c) {
  if (params_with_exactly(c.request.payload, {}) == nullptr) return c.invalid_params();
  const PackageBackend& backend = *c.backend;
  if (!backend.supports_repo_listing()) return c.capability_missing();
  json::Object result;
  if (backend.supports_repo_state()) {
    auto repos = backend.list_vpm_repositories();
    if (!repos) return c.backend_error(repos.error());
    result.insert("repos", list_value(*repos));
    result.insert("schemaVersion", json::Value("telvo.packages-repos/v0.2"));
  } else {
    auto repos = backend.load_vpm_settings_view();
    if (!repos) return c.backend_error(repos.error());
    result.insert("repos", list_value(*repos));
    result.insert("schemaVersion", json::Value("telvo.packages-repos/v0.1"));
  }
  return c.query_result(json::Value(std::move(result)));
}

json::Value repo_catalog(const Call& c) {
  const json::Object* params = params_with_exactly(c.request.payload, {"repoId", "packageIds"});
  if (params == nullptr) return c.invalid_params();
  std::optional<std::string> repo_id;
  if (const json::Value* id = params->find("repoId"); !id->is_null()) {
    if (!id->is_string() || id->as_string().empty()) return c.invalid_params();
    repo_id = id->as_string();
  }
  std::vector<std::string> package_ids;
  if (const json::Value* ids = params->find("packageIds"); !ids->is_null()) {
    if (!ids->is_array() || ids->as_array().empty()) return c.invalid_params();
    std::set<std::string_view> seen;
    for (const json::Value& id : ids->as_array()) {
      if (!id.is_string() || id.as_string().empty() || !seen.insert(id.as_string()).second) return c.invalid_params();
      package_ids.push_back(id.as_string());
    }
  }
  if (!c.backend->supports_repo_catalog()) return c.capability_missing();
  auto catalog = c.backend->read_repo_catalog(repo_id, package_ids);
  if (!catalog) return c.backend_error(catalog.error());
  return c.query_result(tagged(*catalog, "telvo.packages-repo-catalog/v0.1"));
}

// The project-bound steps before the backend call: service, parameters, registration, gate.
template <typename Params, typename Read, typename Gate>
std::optional<json::Value> project_prelude(const Call& c, std::optional<Params>& params, Read read, Gate gate) {
  if (!c.service) return c.unavailable();
  params = read();
  if (!params) return c.invalid_params();
  if (!is_registered_project(*c.service, params->project_path)) return c.not_registered();
  if (!gate()) return c.capability_missing();
  return std::nullopt;
}

struct PackageCatalogParams {
  std::string project_path;
  std::string package_id;
};

struct ProjectPathParams {
  std::string project_path;
};

json::Value package_catalog(const Call& c) {
  std::optional<PackageCatalogParams> params;
  auto refused = project_prelude(
      c, params,
      [&]() -> std::optional<PackageCatalogParams> {
        const json::Object* object = params_with_exactly(c.request.payload, {"projectPath", "packageId"});
        if (object == nullptr) return std::nullopt;
        auto path = non_empty_text(*object, "projectPath");
        auto id = non_empty_text(*object, "packageId");
        if (!path || !id) return std::nullopt;
        return PackageCatalogParams{std::move(*path), std::move(*id)};
      },
      [&] { return c.backend->supports_repo_listing(); });
  if (refused) return std::move(*refused);
  const ProjectRef project = project_ref(params->project_path);
  if (c.backend->supports_catalog_v2()) {
    auto catalog = c.backend->read_package_catalog_v2(project, params->package_id);
    if (!catalog) return c.backend_error(catalog.error());
    return c.query_result(tagged(*catalog, "telvo.packages-catalog/v0.2"));
  }
  auto catalog = c.backend->read_package_catalog(project, params->package_id);
  if (!catalog) return c.backend_error(catalog.error());
  return c.query_result(tagged(*catalog, "telvo.packages-catalog/v0.1"));
}

json::Value list_installed(const Call& c) {
  std::optional<ProjectPathParams> params;
  auto refused = project_prelude(
      c, params,
      [&]() -> std::optional<ProjectPathParams> {
        auto path = read_project_path_param(c.request.payload);
        if (!path) return std::nullopt;
        return ProjectPathParams{std::move(*path)};
      },
      [&] { return c.backend->backend_capabilities().list_installed; });
  if (refused) return std::move(*refused);
  const ProjectRef project = project_ref(params->project_path);
  if (c.backend->supports_installed_v2()) {
    auto listing = c.backend->list_installed_packages_with_updates(project);
    if (!listing) return c.backend_error(listing.error());
    return c.query_result(
        tagged(*listing, "telvo.packages-installed/v0.2", {{"projectPath", json::Value(params->project_path)}}));
  }
  auto packages = c.backend->list_installed_packages(project);
  if (!packages) return c.backend_error(packages.error());
  json::Object result;
  result.insert("projectPath", json::Value(params->project_path));
  result.insert("packages", list_value(*packages));
  result.insert("schemaVersion", json::Value("telvo.packages-installed/v0.1"));
  return c.query_result(json::Value(std::move(result)));
}

// The preview written by its serializer, then schemaVersion, kind "plan", projectPath.
json::Value plan_value(const project_manager::ChangePreviewV1& preview, std::string_view tag,
                       const std::string& project_path) {
  json::Value out = json::to_value_infallible(preview);
  out.as_object().insert("schemaVersion", json::Value(tag));
  out.as_object().insert("kind", json::Value("plan"));
  out.as_object().insert("projectPath", json::Value(project_path));
  return out;
}

json::Value preview_remove(const Call& c) {
  std::optional<RemoveRequestParams> params;
  auto refused = project_prelude(
      c, params, [&] { return read_package_ids_params(c.request.payload, false); },
      [&] { return c.backend->backend_capabilities().remove; });
  if (refused) return std::move(*refused);
  auto preview = c.backend->preview_package_removal(project_ref(params->project_path), params->package_ids);
  if (!preview) {
    if (preview.error().code == "telvo.vpm.package_not_installed") {
      return c.error("telvo.packages.package_not_found", "errors.packages.packageNotFound",
                     json::enum_name(preview.error().category));
    }
    return c.backend_error(preview.error());
  }
  return c.query_result(plan_value(*preview, "telvo.packages-ops/v0.1", params->project_path));
}

json::Value preview_install(const Call& c) {
  std::optional<InstallRequestParams> params;
  auto refused = project_prelude(
      c, params, [&] { return read_package_requests_params(c.request.payload, false); },
      [&] { return c.backend->backend_capabilities().install; });
  if (refused) return std::move(*refused);
  auto preview = c.backend->compute_install_preview(project_ref(params->project_path), params->packages);
  if (!preview) {
    const AppErrorV1& e = preview.error();
    const std::string_view category = json::enum_name(e.category);
    if (e.code == "telvo.vpm.preview_failed") {
      return c.error("telvo.packages.preview_failed", "errors.packages.previewFailed", category);
    }
    if (e.code == "telvo.vpm.no_matching_package") {
      return c.error("telvo.packages.package_not_found", "errors.packages.packageNotFound", category);
    }
    return c.backend_error(e);
  }
  json::Object out;
  out.insert("schemaVersion", json::Value("0.2"));
  out.insert("operation", json::Value("packages.previewInstall"));
  out.insert("result", plan_value(*preview, "telvo.packages-ops/v0.2", params->project_path));
  return success_response(c.request.request_id, json::Value(std::move(out)));
}

json::Value list_templates(const Call& c) {
  if (params_with_exactly(c.request.payload, {}) == nullptr) return c.invalid_params();
  if (!c.backend->supports_templates()) return c.capability_missing();
  auto templates = c.backend->list_project_templates();
  if (!templates) return c.backend_error(templates.error());
  json::Object result;
  result.insert("schemaVersion", json::Value("telvo.packages-templates/v0.1"));
  result.insert("templates", list_value(*templates));
  json::Object out;
  out.insert("schemaVersion", json::Value("0.1"));
  out.insert("operation", json::Value("packages.listTemplates"));
  out.insert("result", json::Value(std::move(result)));
  return success_response(c.request.request_id, json::Value(std::move(out)));
}

// ---- commands ------------------------------------------------------------------------------

// A command without a project: service, parameters, gate, submission.
template <typename Read, typename Gate, typename Body>
json::Value plain_command(const Call& c, std::string_view schema_version, Read read, Gate gate, Body body) {
  if (!c.service) return c.unavailable();
  auto params = read();
  if (!params) return c.invalid_params();
  if (!gate()) return c.capability_missing();
  return c.submit(schema_version, [backend = c.backend, params = std::move(*params), body]() {
    return body(*backend, params);
  });
}

std::optional<std::pair<std::string, std::string>> two_texts(const json::Value& payload, std::string_view first,
                                                             std::string_view second) {
  const json::Object* params = params_with_exactly(payload, {first, second});
  if (params == nullptr) return std::nullopt;
  auto a = non_empty_text(*params, first);
  auto b = non_empty_text(*params, second);
  if (!a || !b) return std::nullopt;
  return std::pair{std::move(*a), std::move(*b)};
}

std::optional<std::string> one_text(const json::Value& payload, std::string_view key) {
  const json::Object* params = params_with_exactly(payload, {key});
  return params == nullptr ? std::nullopt : non_empty_text(*params, key);
}

using RepoIdRun = json::Value (*)(const PackageBackend&, const std::string&);
using LifecycleFlag = bool project_manager::RepoLifecycleCapabilities::*;

json::Value repo_id_command(const Call& c, LifecycleFlag flag, RepoIdRun run) {
  return plain_command(
      c, "0.6", [&] { return read_repo_id_param(c.request.payload); },
      [&] { return c.backend->repo_lifecycle_capabilities().*flag; },
      [run](const PackageBackend& backend, const std::string& id) { return run(backend, id); });
}

json::Value remove_repo(const Call& c) {
  return plain_command(
      c, "0.4", [&] { return read_repo_id_param(c.request.payload); },
      [&] { return c.backend->repo_write_capabilities().remove; },
      [](const PackageBackend& backend, const std::string& id) { return run_remove_repo_task(backend, id); });
}

json::Value register_local_package(const Call& c) {
  return plain_command(
      c, "0.3", [&] { return one_text(c.request.payload, "packageRoot"); },
      [&] { return c.backend->supports_local_packages(); },
      [](const PackageBackend& backend, const std::string& root) { return run_register_local_package_task(backend, root); });
}

json::Value enable_repo(const Call& c) {
  return repo_id_command(c, &project_manager::RepoLifecycleCapabilities::enable, run_enable_repo_task);
}
json::Value disable_repo(const Call& c) {
  return repo_id_command(c, &project_manager::RepoLifecycleCapabilities::disable, run_disable_repo_task);
}
json::Value refresh_repo(const Call& c) {
  return repo_id_command(c, &project_manager::RepoLifecycleCapabilities::refresh, run_refresh_repo_task);
}

json::Value add_local_repo(const Call& c) {
  using Pair = std::pair<std::string, std::string>;
  return plain_command(
      c, "0.4", [&] { return two_texts(c.request.payload, "path", "name"); },
      [&] { return c.backend->repo_write_capabilities().add_local; },
      [](const PackageBackend& backend, const Pair& p) { return run_add_local_repo_task(backend, p.first, p.second); });
}

json::Value add_remote_repo(const Call& c) {
  using Pair = std::pair<std::string, std::string>;
  return plain_command(
      c, "0.4", [&] { return two_texts(c.request.payload, "url", "name"); },
      [&] { return c.backend->repo_write_capabilities().add_remote; },
      [](const PackageBackend& backend, const Pair& p) { return run_add_remote_repo_task(backend, p.first, p.second); });
}

struct CreateParams {
  std::string parent;
  std::string name;
  std::optional<std::string> template_id;
};

std::optional<CreateParams> read_create_params(const json::Value& payload) {
  const json::Object* params = params_with_exactly(payload, {"parent", "name", "template"});
  if (params == nullptr) return std::nullopt;
  auto parent = non_empty_text(*params, "parent");
  auto name = non_empty_text(*params, "name");
  if (!parent || !name) return std::nullopt;
  CreateParams out{std::move(*parent), std::move(*name), std::nullopt};
  const json::Value* template_id = params->find("template");
  if (template_id->is_string() && !template_id->as_string().empty()) {
    out.template_id = template_id->as_string();
  } else if (!template_id->is_null()) {
    return std::nullopt;
  }
  return out;
}

json::Value create_project(const Call& c) {
  return plain_command(
      c, "0.5", [&] { return read_create_params(c.request.payload); },
      [&] { return c.backend->backend_capabilities().create; },
      [](const PackageBackend& backend, const CreateParams& p) {
        return run_create_project_task(backend, p.parent, p.name, p.template_id);
      });
}

// The apply commands: project-bound, and serialised per project path so that a second apply
// meets the first one's result as a drifted preview.
template <typename Params, typename Read, typename Gate, typename Run>
json::Value apply_command(const Call& c, std::string_view schema_version, Read read, Gate gate, Run run) {
  std::optional<Params> params;
  auto refused = project_prelude(c, params, read, gate);
  if (refused) return std::move(*refused);
  return c.submit(schema_version, [backend = c.backend, service = c.service, params = std::move(*params), run]() {
    auto hold = service->apply_locks.acquire(params.project_path);
    return run(*backend, params);
  });
}

json::Value apply_remove(const Call& c) {
  return apply_command<RemoveRequestParams>(
      c, "0.1", [&] { return read_package_ids_params(c.request.payload, true); },
      [&] { return c.backend->backend_capabilities().remove; },
      [](const PackageBackend& backend, const RemoveRequestParams& p) { return run_apply_remove_task(backend, p); });
}

json::Value apply_install(const Call& c) {
  return apply_command<InstallRequestParams>(
      c, "0.2", [&] { return read_package_requests_params(c.request.payload, true); },
      [&] { return c.backend->backend_capabilities().install; },
      [](const PackageBackend& backend, const InstallRequestParams& p) { return run_apply_install_task(backend, p); });
}

struct MethodRow {
  std::string_view name;
  json::Value (*run)(const Call&);
};

constexpr std::array<MethodRow, 17> kMethods = {{
    {"packages.listRepos", list_repos},
    {"packages.repoCatalog", repo_catalog},
    {"packages.packageCatalog", package_catalog},
    {"packages.listInstalled", list_installed},
    {"packages.previewRemove", preview_remove},
    {"packages.removeRepo", remove_repo},
    {"packages.applyRemove", apply_remove},
    {"packages.applyInstall", apply_install},
    {"packages.registerLocalPackage", register_local_package},
    {"packages.enableRepo", enable_repo},
    {"packages.disableRepo", disable_repo},
    {"packages.refreshRepo", refresh_repo},
    {"packages.addLocalRepo", add_local_repo},
    {"packages.addRemoteRepo", add_remote_repo},
    {"packages.previewInstall", preview_install},
    {"packages.listTemplates", list_templates},
    {"packages.createProject", create_project},
}};

}  // namespace

bool is_registered_project(const ProjectService& service, const std::string& project_path) {
  std::vector<project_manager::ManagerDiagnostic> ignored;
  for (const auto& [path, associations] : project_manager::collect_registered_paths(
           service.vcc_settings_candidates, service.alcom_settings_candidates, ignored)) {
    if (path == project_path) return true;
  }
  return false;
}

json::Value route_packages_method(const PackageRouteServices& services, const RouteRequest& request) {
  if (!services.backend) {
    return error_response(request.request_id, request.correlation_id, "telvo.packages.unavailable",
                          "errors.packages.unavailable", "unavailable");
  }
  for (const MethodRow& row : kMethods) {
    if (row.name == request.method) return row.run(Call{services.backend, services.project, request});
  }
  return unknown_method_response(request.request_id, request.correlation_id);
}

}  // namespace telvo::provider_host
