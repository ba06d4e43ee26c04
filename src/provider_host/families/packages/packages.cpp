// Long because the family has seventeen methods, and every command runs its checks in the fixed
// order its header gives before it submits its task.
#include "provider_host/families/packages/packages.hpp"

#include <optional>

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
#include "provider_host/routing/route_params.hpp"

namespace telvo::provider_host {

namespace {

using core::AppErrorV1;
using project_manager::PackageBackend;
using project_manager::ProjectRef;

RouteError not_registered() {
  return RouteError{std::string(codes::project::kProjectNotFound), "errors.project.projectNotFound", "validation"};
}
RouteError capability_missing() {
  return RouteError{std::string(codes::vpm::kCapabilityMissing), "errors.vpm.capabilityMissing", "unavailable"};
}
// A backend failure keeps its parameters (its `reason` among them), so that the answer says what
// failed; a translated code keeps them too. Neither is ever retryable.
RouteError translated_error(const AppErrorV1& e, std::string_view code, std::string_view key) {
  return RouteError{std::string(code), std::string(key), std::string(json::enum_name(e.category)),
                    route_error_of(e).params};
}
RouteError backend_error(const AppErrorV1& e) { return translated_error(e, e.code, e.message_key); }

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
    with_service(bind, "packages.listInstalled", &PackagesFamily::list_installed);
    with_service_read_by<RemovePreviewParams>(bind, "packages.previewRemove", &PackagesFamily::preview_remove,
                                              package_ids_reader(false));
    with_service(bind, "packages.removeRepo", &PackagesFamily::remove_repo);
    with_service_read_by<RemoveRequestParams>(bind, "packages.applyRemove", &PackagesFamily::apply_remove,
                                              package_ids_reader(true));
    with_service_read_by<InstallApplyParams>(bind, "packages.applyInstall", &PackagesFamily::apply_install,
                                             package_requests_reader(true));
    with_service(bind, "packages.registerLocalPackage", &PackagesFamily::register_local_package);
    with_service(bind, "packages.enableRepo", &PackagesFamily::enable_repo);
    with_service(bind, "packages.disableRepo", &PackagesFamily::disable_repo);
    with_service(bind, "packages.refreshRepo", &PackagesFamily::refresh_repo);
    with_service(bind, "packages.addLocalRepo", &PackagesFamily::add_local_repo);
    with_service(bind, "packages.addRemoteRepo", &PackagesFamily::add_remote_repo);
    with_service_read_by<InstallPreviewParams>(bind, "packages.previewInstall", &PackagesFamily::preview_install,
                                               package_requests_reader(false));
    bind.method("packages.listTemplates", this, &PackagesFamily::list_templates);
    with_service(bind, "packages.createProject", &PackagesFamily::create_project);
  }

 private:
  static RouteError unavailable_error() {
    return RouteError{std::string(codes::packages::kUnavailable), "errors.packages.unavailable", "unavailable"};
  }
  bool available() const { return serving_; }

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
  // As with_service, the params read by `reader`, whose record `Shape` describes them.
  template <typename Shape, typename H, typename P>
  void with_service_read_by(RouteBinder& bind, std::string_view name, H handler, ParamsReader<P> reader) {
    if (service_) {
      bind.method_read_by<Shape>(name, this, handler, std::move(reader), taking_params());
    } else {
      bind.method(name, this, &PackagesFamily::without_service);
    }
  }
  // The removal and install methods read their params with the family's readers of the two forms
  // (the preview's, and the apply's that needs the digest), and answer what does not read with the
  // family's invalid-params answer.
  static json::Value refuse_package_params(const RouteRequest& request) {
    return invalid_package_params_response(request.request_id, request.correlation_id);
  }
  static ParamsReader<RemoveRequestParams> package_ids_reader(bool digest_required) {
    return {
        [digest_required](json::Value params) { return read_package_ids_params(std::move(params), digest_required); },
        [digest_required](std::string_view text) { return read_package_ids_params(text, digest_required); },
        &refuse_package_params};
  }
  static ParamsReader<InstallRequestParams> package_requests_reader(bool digest_required) {
    return {[digest_required](json::Value params) {
              return read_package_requests_params(std::move(params), digest_required);
            },
            [digest_required](std::string_view text) { return read_package_requests_params(text, digest_required); },
            &refuse_package_params};
  }
  RouteAnswer without_service(const RouteCall& call) { return call.refuse(unavailable_error()); }

  // The project-bound steps after the parameters: registration, then the capability.
  template <typename Capable>
  std::optional<RouteError> refuse_project(const std::string& project_path, Capable capable) const {
    if (!is_registered_project(*service_, project_path)) return not_registered();
    if (!capable()) return capability_missing();
    return std::nullopt;
  }

  // ---- queries -----------------------------------------------------------------------------

  RouteAnswer list_repos(const RouteCall& call, NoParams) {
    const PackageBackend& backend = *backend_;
    if (!backend.supports_repo_listing()) return call.refuse(capability_missing());
    json::Object result;
    if (backend.supports_repo_state()) {
      auto repos = backend.list_vpm_repositories();
      if (!repos) return call.refuse(backend_error(repos.error()));
      result.insert("repos", list_value(*repos));
      result.insert("schemaVersion", json::Value("telvo.packages-repos/v0.2"));
    } else {
      auto repos = backend.load_vpm_settings_view();
      if (!repos) return call.refuse(backend_error(repos.error()));
      result.insert("repos", list_value(*repos));
      result.insert("schemaVersion", json::Value("telvo.packages-repos/v0.1"));
    }
    return operation_value("0.1", call.request.method, json::Value(std::move(result)));
  }

  RouteAnswer repo_catalog(const RouteCall& call, RepoCatalogParams params) {
    if (!backend_->supports_repo_catalog()) return call.refuse(capability_missing());
    auto catalog = backend_->read_repo_catalog(params.repo_id, params.package_ids.value_or(std::vector<std::string>{}));
    if (!catalog) return call.refuse(backend_error(catalog.error()));
    return operation_value("0.1", call.request.method, tagged(*catalog, "telvo.packages-repo-catalog/v0.1"));
  }

  RouteAnswer package_catalog(const RouteCall& call, PackageCatalogParams params) {
    auto capable = [this] { return backend_->supports_repo_listing(); };
    if (auto refused = refuse_project(params.project_path, capable)) return call.refuse(std::move(*refused));
    const ProjectRef project = project_ref(params.project_path);
    if (backend_->supports_catalog_v2()) {
      auto catalog = backend_->read_package_catalog_v2(project, params.package_id);
      if (!catalog) return call.refuse(backend_error(catalog.error()));
      return operation_value("0.1", call.request.method, tagged(*catalog, "telvo.packages-catalog/v0.2"));
    }
    auto catalog = backend_->read_package_catalog(project, params.package_id);
    if (!catalog) return call.refuse(backend_error(catalog.error()));
    return operation_value("0.1", call.request.method, tagged(*catalog, "telvo.packages-catalog/v0.1"));
  }

  RouteAnswer list_installed(const RouteCall& call, ProjectPathParams params) {
    const std::string& project_path = params.project_path;
    auto capable = [this] { return backend_->backend_capabilities().list_installed; };
    if (auto refused = refuse_project(project_path, capable)) return call.refuse(std::move(*refused));
    const ProjectRef project = project_ref(project_path);
    if (backend_->supports_installed_v2()) {
      auto listing = backend_->list_installed_packages_with_updates(project);
      if (!listing) return call.refuse(backend_error(listing.error()));
      return operation_value(
          "0.1", call.request.method,
          tagged(*listing, "telvo.packages-installed/v0.2", {{"projectPath", json::Value(project_path)}}));
    }
    auto packages = backend_->list_installed_packages(project);
    if (!packages) return call.refuse(backend_error(packages.error()));
    json::Object result;
    result.insert("projectPath", json::Value(project_path));
    result.insert("packages", list_value(*packages));
    result.insert("schemaVersion", json::Value("telvo.packages-installed/v0.1"));
    return operation_value("0.1", call.request.method, json::Value(std::move(result)));
  }

  RouteAnswer preview_remove(const RouteCall& call, RemoveRequestParams params) {
    auto capable = [this] { return backend_->backend_capabilities().remove; };
    if (auto refused = refuse_project(params.project_path, capable)) return call.refuse(std::move(*refused));
    auto preview = backend_->preview_package_removal(project_ref(params.project_path), params.package_ids);
    if (!preview) {
      if (preview.error().code == codes::vpm::kPackageNotInstalled) {
        return call.refuse(
            translated_error(preview.error(), codes::packages::kPackageNotFound, "errors.packages.packageNotFound"));
      }
      return call.refuse(backend_error(preview.error()));
    }
    return operation_value("0.1", call.request.method,
                           plan_value(*preview, "telvo.packages-ops/v0.1", params.project_path));
  }

  RouteAnswer preview_install(const RouteCall& call, InstallRequestParams params) {
    auto capable = [this] { return backend_->backend_capabilities().install; };
    if (auto refused = refuse_project(params.project_path, capable)) return call.refuse(std::move(*refused));
    auto preview = backend_->compute_install_preview(project_ref(params.project_path), params.packages);
    if (!preview) {
      const AppErrorV1& e = preview.error();
      if (e.code == codes::vpm::kPreviewFailed) {
        return call.refuse(translated_error(e, codes::packages::kPreviewFailed, "errors.packages.previewFailed"));
      }
      if (e.code == codes::vpm::kNoMatchingPackage) {
        return call.refuse(translated_error(e, codes::packages::kPackageNotFound, "errors.packages.packageNotFound"));
      }
      return call.refuse(backend_error(e));
    }
    return operation_value("0.2", "packages.previewInstall",
                           plan_value(*preview, "telvo.packages-ops/v0.2", params.project_path));
  }

  RouteAnswer list_templates(const RouteCall& call, NoParams) {
    if (!backend_->supports_templates()) return call.refuse(capability_missing());
    auto templates = backend_->list_project_templates();
    if (!templates) return call.refuse(backend_error(templates.error()));
    json::Object result;
    result.insert("schemaVersion", json::Value("telvo.packages-templates/v0.1"));
    result.insert("templates", list_value(*templates));
    return operation_value("0.1", "packages.listTemplates", json::Value(std::move(result)));
  }

  // ---- commands ----------------------------------------------------------------------------

  // Submits the operation on the project service's runtime under the request's correlation id;
  // `hold` keeps it apart from the operations it must not run beside.
  RouteAnswer submit(const RouteCall& call, project_manager::PackageOperation operation,
                     project_manager::PackageOperationHold hold = {}) const {
    const std::string_view envelope = project_manager::package_operation_name(operation).envelope;
    return task_accepted_response(
        project_manager::submit_package_operation(*service_->runtime, backend_, std::move(operation),
                                                  call.request.correlation_id, std::move(hold)),
        call.request.method, envelope, call.request.correlation_id);
  }

  // A command without a project: capability, then submission.
  RouteAnswer plain_command(const RouteCall& call, bool capable, project_manager::PackageOperation operation) {
    if (!capable) return call.refuse(capability_missing());
    return submit(call, std::move(operation));
  }

  RouteAnswer remove_repo(const RouteCall& call, RepoIdParams params) {
    return plain_command(call, backend_->repo_write_capabilities().remove,
                         project_manager::RemoveRepo{std::move(params.repo_id)});
  }

  RouteAnswer register_local_package(const RouteCall& call, PackageRootParams params) {
    return plain_command(call, backend_->supports_local_packages(),
                         project_manager::RegisterLocalPackage{std::move(params.package_root)});
  }

  RouteAnswer enable_repo(const RouteCall& call, RepoIdParams params) {
    return plain_command(call, backend_->repo_lifecycle_capabilities().enable,
                         project_manager::EnableRepo{std::move(params.repo_id)});
  }
  RouteAnswer disable_repo(const RouteCall& call, RepoIdParams params) {
    return plain_command(call, backend_->repo_lifecycle_capabilities().disable,
                         project_manager::DisableRepo{std::move(params.repo_id)});
  }
  RouteAnswer refresh_repo(const RouteCall& call, RepoIdParams params) {
    return plain_command(call, backend_->repo_lifecycle_capabilities().refresh,
                         project_manager::RefreshRepo{std::move(params.repo_id)});
  }

  RouteAnswer add_local_repo(const RouteCall& call, LocalRepoParams params) {
    return plain_command(call, backend_->repo_write_capabilities().add_local,
                         project_manager::AddLocalRepo{std::move(params.path), std::move(params.name)});
  }

  RouteAnswer add_remote_repo(const RouteCall& call, RemoteRepoParams params) {
    return plain_command(call, backend_->repo_write_capabilities().add_remote,
                         project_manager::AddRemoteRepo{std::move(params.url), std::move(params.name)});
  }

  RouteAnswer create_project(const RouteCall& call, CreateProjectParams params) {
    return plain_command(call, backend_->backend_capabilities().create,
                         project_manager::CreateProjectFromTemplate{std::move(params.parent), std::move(params.name),
                                                                    std::move(params.template_id)});
  }

  // The apply commands: project-bound, and serialised per project path so that a second apply
  // meets the first one's result as a drifted preview.
  template <typename Capable>
  RouteAnswer apply_command(const RouteCall& call, const std::string& project_path, Capable capable,
                            project_manager::PackageOperation operation) {
    if (auto refused = refuse_project(project_path, capable)) return call.refuse(std::move(*refused));
    return submit(call, std::move(operation), [service = service_, project_path]() -> std::shared_ptr<void> {
      return std::make_shared<KeyedLocks::Hold>(service->apply_locks.acquire(project_path));
    });
  }

  RouteAnswer apply_remove(const RouteCall& call, RemoveRequestParams params) {
    const std::string project_path = params.project_path;
    return apply_command(
        call, project_path, [this] { return backend_->backend_capabilities().remove; },
        project_manager::ApplyPackageRemoval{std::move(params.project_path), std::move(params.package_ids),
                                             std::move(params.confirmed_digest)});
  }

  RouteAnswer apply_install(const RouteCall& call, InstallRequestParams params) {
    const std::string project_path = params.project_path;
    return apply_command(
        call, project_path, [this] { return backend_->backend_capabilities().install; },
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
