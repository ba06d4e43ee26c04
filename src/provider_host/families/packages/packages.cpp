// Long because the family has seventeen methods, and every command runs its checks in the fixed
// order its header gives before it submits its task.
#include "provider_host/families/packages/packages.hpp"

#include <array>
#include <set>

#include "core/json_codec.hpp"
#include "core/utf16.hpp"
#include "project_manager/registered_projects.hpp"
#include "project_manager/vpm/package_operations.hpp"
#include "project_manager/vpm/vpm_backend.hpp"
#include "provider_host/families/shared/package_params.hpp"
#include "provider_host/families/shared/project_part.hpp"
#include "provider_host/families/shared/registered_project.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_params.hpp"

namespace telvo::provider_host {

namespace {

using core::AppErrorV1;
using project_manager::PackageBackend;
using project_manager::ProjectRef;

// What one request sees: the present backend, the optional project service, the request.
struct Call {
  const std::shared_ptr<PackageBackend>& backend;
  const std::shared_ptr<ProjectService>& service;
  const RouteRequest& request;

  json::Value error(std::string_view code, std::string_view key, std::string_view category,
                    std::vector<EnvelopeParam> params = {}) const {
    return error_response(request.request_id, request.correlation_id, code, key, category, std::move(params));
  }
  json::Value not_registered() const {
    return error(codes::project::kProjectNotFound, "errors.project.projectNotFound", "validation");
  }
  json::Value capability_missing() const {
    return error(codes::vpm::kCapabilityMissing, "errors.vpm.capabilityMissing", "unavailable");
  }
  // A backend failure keeps its parameters (its `reason` among them), so that the answer says
  // what failed; a translated code keeps them too.
  json::Value backend_error(const AppErrorV1& e) const {
    return error(e.code, e.message_key, json::enum_name(e.category), backend_params(e));
  }
  json::Value translated_error(const AppErrorV1& e, std::string_view code, std::string_view key) const {
    return error(code, key, json::enum_name(e.category), backend_params(e));
  }
  static std::vector<EnvelopeParam> backend_params(const AppErrorV1& e) { return route_error_of(e).params; }
  json::Value query_result(json::Value result) const {
    json::Object out;
    out.insert("schemaVersion", json::Value("0.1"));
    out.insert("operation", json::Value(request.method));
    out.insert("result", std::move(result));
    return success_response(request.request_id, json::Value(std::move(out)));
  }
  // Submits the operation on the project service's runtime under the request's correlation id;
  // `hold` keeps it apart from the operations it must not run beside.
  json::Value submit(project_manager::PackageOperation operation,
                     project_manager::PackageOperationHold hold = {}) const {
    const std::string_view envelope = project_manager::package_operation_name(operation).envelope;
    return task_accepted_response(
        project_manager::submit_package_operation(*service->runtime, backend, std::move(operation),
                                                  request.correlation_id, std::move(hold)),
        request.method, envelope, request.request_id, request.correlation_id);
  }
};

ProjectRef project_ref(const std::string& path) { return ProjectRef{path, core::path_from_utf8(path)}; }

// A record written by its serializer, then `extra` members, the tag last.
template <typename T>
json::Value tagged(const T& record, std::string_view tag, std::initializer_list<std::pair<std::string_view, json::Value>> extra = {}) {
  json::Value out = core::cant_fail(json::to_value(record), "package records always write");
  for (const auto& [key, value] : extra) out.as_object().insert(std::string(key), value);
  out.as_object().insert("schemaVersion", json::Value(tag));
  return out;
}

template <typename T>
json::Value list_value(const std::vector<T>& items) {
  return core::cant_fail(json::to_value(items), "package records always write");
}

// The preview written by its serializer, then schemaVersion, kind "plan", projectPath.
json::Value plan_value(const project_manager::ChangePreviewV1& preview, std::string_view tag,
                       const std::string& project_path) {
  json::Value out = core::cant_fail(json::to_value(preview), "package records always write");
  out.as_object().insert("schemaVersion", json::Value(tag));
  out.as_object().insert("kind", json::Value("plan"));
  out.as_object().insert("projectPath", json::Value(project_path));
  return out;
}

// The project-bound methods' params, read by the family's named readers on both of a frame's
// paths and refused with its invalid-parameters answer.
json::Value refuse_package_params(const RouteRequest& request) {
  return invalid_package_params_response(request.request_id, request.correlation_id);
}

ParamsReader<std::string> project_path_reader() {
  return {[](json::Value params) { return read_project_path_param(std::move(params)); },
          [](std::string_view text) { return read_project_path_param(text); }, &refuse_package_params};
}

ParamsReader<RemoveRequestParams> package_ids_reader(bool digest_required) {
  return {[digest_required](json::Value params) { return read_package_ids_params(std::move(params), digest_required); },
          [digest_required](std::string_view text) { return read_package_ids_params(text, digest_required); },
          &refuse_package_params};
}

ParamsReader<InstallRequestParams> package_requests_reader(bool digest_required) {
  return {[digest_required](json::Value params) {
            return read_package_requests_params(std::move(params), digest_required);
          },
          [digest_required](std::string_view text) { return read_package_requests_params(text, digest_required); },
          &refuse_package_params};
}

// The families' checks come in a fixed order: backend (the gate), method name, project service
// (methods that need it answer "unavailable" without it, before their parameters), parameters,
// registered project, capability.
class PackagesFamily final : public RouteModule {
 public:
  explicit PackagesFamily(const RouteFacilities& facilities)
      : backend_(facilities.part<PackageBackend>()),
        service_(facilities.part<ProjectService>()),
        serving_(serves(facilities, Serving::packages)) {}

  void bind(RouteBinder& bind) override {
    bind.route_prefix("packages.");
    bind.gate(this, &PackagesFamily::available, unavailable_error());
    bind.invalid_params(invalid_package_params_error());
    bind.method("packages.listRepos", this, &PackagesFamily::list_repos);
    bind.method("packages.repoCatalog", this, &PackagesFamily::repo_catalog);
    with_service(bind, "packages.packageCatalog", &PackagesFamily::package_catalog);
    read_with_service<ProjectPathParams>(bind, "packages.listInstalled", &PackagesFamily::list_installed,
                                         project_path_reader());
    read_with_service<RemovePreviewParams>(bind, "packages.previewRemove", &PackagesFamily::preview_remove,
                                           package_ids_reader(false));
    with_service(bind, "packages.removeRepo", &PackagesFamily::remove_repo);
    read_with_service<RemoveRequestParams>(bind, "packages.applyRemove", &PackagesFamily::apply_remove,
                                           package_ids_reader(true));
    read_with_service<InstallApplyParams>(bind, "packages.applyInstall", &PackagesFamily::apply_install,
                                          package_requests_reader(true));
    with_service(bind, "packages.registerLocalPackage", &PackagesFamily::register_local_package);
    with_service(bind, "packages.enableRepo", &PackagesFamily::enable_repo);
    with_service(bind, "packages.disableRepo", &PackagesFamily::disable_repo);
    with_service(bind, "packages.refreshRepo", &PackagesFamily::refresh_repo);
    with_service(bind, "packages.addLocalRepo", &PackagesFamily::add_local_repo);
    with_service(bind, "packages.addRemoteRepo", &PackagesFamily::add_remote_repo);
    read_with_service<InstallPreviewParams>(bind, "packages.previewInstall", &PackagesFamily::preview_install,
                                            package_requests_reader(false));
    bind.method("packages.listTemplates", this, &PackagesFamily::list_templates);
    with_service(bind, "packages.createProject", &PackagesFamily::create_project);
  }

 private:
  static RouteError unavailable_error() {
    return RouteError{std::string(codes::packages::kUnavailable), "errors.packages.unavailable", "unavailable"};
  }
  bool available() const { return serving_; }
  Call on(const RouteCall& route) const { return Call{backend_, service_, route.request}; }

  // The handlers read their params only from the record: a large package list is moved out of
  // the frame, not copied.
  static MethodRules taking_params() {
    MethodRules rules;
    rules.take_params = true;
    return rules;
  }

  template <typename H>
  void with_service(RouteBinder& bind, std::string_view name, H handler) {
    if (service_) {
      bind.method(name, this, handler, taking_params());
    } else {
      bind.method(name, this, &PackagesFamily::without_service);
    }
  }
  // The same, for a method whose params the named reader reads; `Shape` describes them.
  template <typename Shape, typename H, typename P>
  void read_with_service(RouteBinder& bind, std::string_view name, H handler, ParamsReader<P> reader) {
    if (service_) {
      bind.method_read_by<Shape>(name, this, handler, std::move(reader), taking_params());
    } else {
      bind.method(name, this, &PackagesFamily::without_service);
    }
  }
  json::Value without_service(const RouteCall& route) { return route.fail(unavailable_error()); }

  // The project-bound steps after the parameters: registration, then the capability.
  template <typename Capable>
  std::optional<json::Value> refuse_project(const Call& c, const std::string& project_path, Capable capable) const {
    if (!is_registered_project(*service_, project_path)) return c.not_registered();
    if (!capable()) return c.capability_missing();
    return std::nullopt;
  }

  // ---- queries -----------------------------------------------------------------------------

  json::Value list_repos(const RouteCall& route, NoParams) {
    const Call c = on(route);
    const PackageBackend& backend = *backend_;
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

  json::Value repo_catalog(const RouteCall& route, RepoCatalogParams params) {
    const Call c = on(route);
    if (!backend_->supports_repo_catalog()) return c.capability_missing();
    auto catalog = backend_->read_repo_catalog(params.repo_id, params.package_ids.value_or(std::vector<std::string>{}));
    if (!catalog) return c.backend_error(catalog.error());
    return c.query_result(tagged(*catalog, "telvo.packages-repo-catalog/v0.1"));
  }

  json::Value package_catalog(const RouteCall& route, PackageCatalogParams params) {
    const Call c = on(route);
    auto capable = [this] { return backend_->supports_repo_listing(); };
    if (auto refused = refuse_project(c, params.project_path, capable)) return *refused;
    const ProjectRef project = project_ref(params.project_path);
    if (backend_->supports_catalog_v2()) {
      auto catalog = backend_->read_package_catalog_v2(project, params.package_id);
      if (!catalog) return c.backend_error(catalog.error());
      return c.query_result(tagged(*catalog, "telvo.packages-catalog/v0.2"));
    }
    auto catalog = backend_->read_package_catalog(project, params.package_id);
    if (!catalog) return c.backend_error(catalog.error());
    return c.query_result(tagged(*catalog, "telvo.packages-catalog/v0.1"));
  }

  json::Value list_installed(const RouteCall& route, std::string project_path) {
    const Call c = on(route);
    auto capable = [this] { return backend_->backend_capabilities().list_installed; };
    if (auto refused = refuse_project(c, project_path, capable)) return *refused;
    const ProjectRef project = project_ref(project_path);
    if (backend_->supports_installed_v2()) {
      auto listing = backend_->list_installed_packages_with_updates(project);
      if (!listing) return c.backend_error(listing.error());
      return c.query_result(
          tagged(*listing, "telvo.packages-installed/v0.2", {{"projectPath", json::Value(project_path)}}));
    }
    auto packages = backend_->list_installed_packages(project);
    if (!packages) return c.backend_error(packages.error());
    json::Object result;
    result.insert("projectPath", json::Value(project_path));
    result.insert("packages", list_value(*packages));
    result.insert("schemaVersion", json::Value("telvo.packages-installed/v0.1"));
    return c.query_result(json::Value(std::move(result)));
  }

  json::Value preview_remove(const RouteCall& route, RemoveRequestParams params) {
    const Call c = on(route);
    auto capable = [this] { return backend_->backend_capabilities().remove; };
    if (auto refused = refuse_project(c, params.project_path, capable)) return *refused;
    auto preview = backend_->preview_package_removal(project_ref(params.project_path), params.package_ids);
    if (!preview) {
      if (preview.error().code == codes::vpm::kPackageNotInstalled) {
        return c.translated_error(preview.error(), codes::packages::kPackageNotFound, "errors.packages.packageNotFound");
      }
      return c.backend_error(preview.error());
    }
    return c.query_result(plan_value(*preview, "telvo.packages-ops/v0.1", params.project_path));
  }

  json::Value preview_install(const RouteCall& route, InstallRequestParams params) {
    const Call c = on(route);
    auto capable = [this] { return backend_->backend_capabilities().install; };
    if (auto refused = refuse_project(c, params.project_path, capable)) return *refused;
    auto preview = backend_->compute_install_preview(project_ref(params.project_path), params.packages);
    if (!preview) {
      const AppErrorV1& e = preview.error();
      if (e.code == codes::vpm::kPreviewFailed) {
        return c.translated_error(e, codes::packages::kPreviewFailed, "errors.packages.previewFailed");
      }
      if (e.code == codes::vpm::kNoMatchingPackage) {
        return c.translated_error(e, codes::packages::kPackageNotFound, "errors.packages.packageNotFound");
      }
      return c.backend_error(e);
    }
    json::Object out;
    out.insert("schemaVersion", json::Value("0.2"));
    out.insert("operation", json::Value("packages.previewInstall"));
    out.insert("result", plan_value(*preview, "telvo.packages-ops/v0.2", params.project_path));
    return success_response(c.request.request_id, json::Value(std::move(out)));
  }

  json::Value list_templates(const RouteCall& route, NoParams) {
    const Call c = on(route);
    if (!backend_->supports_templates()) return c.capability_missing();
    auto templates = backend_->list_project_templates();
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

  // ---- commands ----------------------------------------------------------------------------

  // A command without a project: capability, then submission.
  json::Value plain_command(const RouteCall& route, bool capable, project_manager::PackageOperation operation) {
    const Call c = on(route);
    if (!capable) return c.capability_missing();
    return c.submit(std::move(operation));
  }

  json::Value remove_repo(const RouteCall& route, RepoIdParams params) {
    return plain_command(route, backend_->repo_write_capabilities().remove,
                         project_manager::RemoveRepo{std::move(params.repo_id)});
  }

  json::Value register_local_package(const RouteCall& route, PackageRootParams params) {
    return plain_command(route, backend_->supports_local_packages(),
                         project_manager::RegisterLocalPackage{std::move(params.package_root)});
  }

  json::Value enable_repo(const RouteCall& route, RepoIdParams params) {
    return plain_command(route, backend_->repo_lifecycle_capabilities().enable,
                         project_manager::EnableRepo{std::move(params.repo_id)});
  }
  json::Value disable_repo(const RouteCall& route, RepoIdParams params) {
    return plain_command(route, backend_->repo_lifecycle_capabilities().disable,
                         project_manager::DisableRepo{std::move(params.repo_id)});
  }
  json::Value refresh_repo(const RouteCall& route, RepoIdParams params) {
    return plain_command(route, backend_->repo_lifecycle_capabilities().refresh,
                         project_manager::RefreshRepo{std::move(params.repo_id)});
  }

  json::Value add_local_repo(const RouteCall& route, LocalRepoParams params) {
    return plain_command(route, backend_->repo_write_capabilities().add_local,
                         project_manager::AddLocalRepo{std::move(params.path), std::move(params.name)});
  }

  json::Value add_remote_repo(const RouteCall& route, RemoteRepoParams params) {
    return plain_command(route, backend_->repo_write_capabilities().add_remote,
                         project_manager::AddRemoteRepo{std::move(params.url), std::move(params.name)});
  }

  json::Value create_project(const RouteCall& route, CreateProjectParams params) {
    return plain_command(route, backend_->backend_capabilities().create,
                         project_manager::CreateProjectFromTemplate{std::move(params.parent), std::move(params.name),
                                                                    std::move(params.template_id)});
  }

  // The apply commands: project-bound, and serialised per project path so that a second apply
  // meets the first one's result as a drifted preview.
  template <typename Capable>
  json::Value apply_command(const RouteCall& route, const std::string& project_path, Capable capable,
                            project_manager::PackageOperation operation) {
    const Call c = on(route);
    if (auto refused = refuse_project(c, project_path, capable)) return *refused;
    return c.submit(std::move(operation), [service = service_, project_path]() -> std::shared_ptr<void> {
      return std::make_shared<KeyedLocks::Hold>(service->apply_locks.acquire(project_path));
    });
  }

  json::Value apply_remove(const RouteCall& route, RemoveRequestParams params) {
    const std::string project_path = params.project_path;
    return apply_command(
        route, project_path, [this] { return backend_->backend_capabilities().remove; },
        project_manager::ApplyPackageRemoval{std::move(params.project_path), std::move(params.package_ids),
                                             std::move(params.confirmed_digest)});
  }

  json::Value apply_install(const RouteCall& route, InstallRequestParams params) {
    const std::string project_path = params.project_path;
    return apply_command(
        route, project_path, [this] { return backend_->backend_capabilities().install; },
        project_manager::ApplyPackageInstall{std::move(params.project_path), std::move(params.packages),
                                             std::move(params.confirmed_digest)});
  }

  std::shared_ptr<PackageBackend> backend_;
  std::shared_ptr<ProjectService> service_;
  bool serving_;
};

}  // namespace

RouteModulePtr make_packages_family(const RouteFacilities& facilities) {
  return std::make_unique<PackagesFamily>(facilities);
}

}  // namespace telvo::provider_host
