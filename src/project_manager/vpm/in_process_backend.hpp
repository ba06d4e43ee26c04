// InProcessPackageBackend: the PackageBackend over our VPM library. Its operations are defined
// in the vpm_*.cpp files by topic (repositories, catalogs, changes, templates, local packages).
// Immutable after opening; any thread.
#pragma once

#include <memory>

#include "project_manager/vpm/settings.hpp"
#include "project_manager/vpm/vpm_backend.hpp"

namespace telvo::project_manager {

class InProcessPackageBackend final : public PackageBackend {
 public:
  struct Fields {
    std::filesystem::path home;
    std::shared_ptr<platform::http::HttpClient> client;
    platform::http::HttpLimits listing_limits;
    platform::http::HttpLimits catalog_limits;
    platform::http::HttpLimits download_limits;
    bool offline = false;
    bool cache_only = false;
    BackendOptions options;
  };
  explicit InProcessPackageBackend(Fields fields) : f_(std::move(fields)) {}
  const Fields& fields() const { return f_; }

  std::string backend_id() const override { return "telvo-vpm"; }
  BackendCapabilities backend_capabilities() const override { return {}; }
  Result<ChangePreviewV1, core::AppErrorV1> compute_install_preview(
      const ProjectRef& project, const std::vector<PackageRequestV1>& requests) const override;
  Result<ChangePreviewV1, core::AppErrorV1> preview_package_change(const ProjectRef& project,
                                                                   const std::vector<PackageRequestV1>& requests,
                                                                   const std::string& template_id) const override;
  Result<json::Value, core::AppErrorV1> apply_package_install(const ProjectRef& project,
                                                              const std::vector<PackageRequestV1>& requests,
                                                              const std::string& confirmed_digest) const override;
  Result<void, core::AppErrorV1> register_local_package(const std::filesystem::path& folder) const override;
  Result<std::vector<InstalledPackageV1>, core::AppErrorV1> list_installed_packages(
      const ProjectRef& project) const override;
  Result<ChangePreviewV1, core::AppErrorV1> preview_package_removal(const ProjectRef& project,
                                                                    const std::vector<std::string>& ids) const override;
  Result<json::Value, core::AppErrorV1> apply_package_removal(const ProjectRef& project,
                                                              const std::vector<std::string>& ids,
                                                              const std::string& confirmed_digest) const override;
  Result<std::vector<CreatorCompanionProject>, core::AppErrorV1> list_creator_companion_projects() const override;
  bool supports_repo_listing() const override { return true; }
  bool supports_local_packages() const override { return true; }
  RepoWriteCapabilities repo_write_capabilities() const override { return {}; }
  bool supports_repo_catalog() const override { return true; }
  RepoLifecycleCapabilities repo_lifecycle_capabilities() const override { return {}; }
  Result<void, core::AppErrorV1> add_remote_repo(const std::string& url, const std::string& name) const override;
  Result<void, core::AppErrorV1> add_local_repo(const std::filesystem::path& folder,
                                                const std::string& name) const override;
  Result<void, core::AppErrorV1> remove_repo(const std::string& repo_id) const override;
  Result<void, core::AppErrorV1> enable_repo(const std::string& repo_id) const override;
  Result<void, core::AppErrorV1> disable_repo(const std::string& repo_id) const override;
  Result<bool, core::AppErrorV1> refresh_repo(const std::string& repo_id) const override;
  Result<std::vector<RepoInfoV01>, core::AppErrorV1> load_vpm_settings_view() const override;
  bool supports_repo_state() const override { return true; }
  Result<std::vector<RepoInfoV02>, core::AppErrorV1> list_vpm_repositories() const override;
  Result<PackageCatalogV01, core::AppErrorV1> read_package_catalog(const ProjectRef& project,
                                                                   const std::string& package_id) const override;
  bool supports_catalog_v2() const override { return true; }
  Result<PackageCatalogV02, core::AppErrorV1> read_package_catalog_v2(const ProjectRef& project,
                                                                      const std::string& package_id) const override;
  Result<RepoCatalogV01, core::AppErrorV1> read_repo_catalog(
      const std::optional<std::string>& repo_id, const std::vector<std::string>& package_ids) const override;
  bool supports_installed_v2() const override { return true; }
  Result<InstalledListingV02, core::AppErrorV1> list_installed_packages_with_updates(
      const ProjectRef& project) const override;
  bool supports_templates() const override { return true; }
  Result<std::vector<TemplateEntryV01>, core::AppErrorV1> list_project_templates() const override;
  Result<CreatedProject, core::AppErrorV1> create_project_from_template(
      const std::filesystem::path& parent, const std::string& name,
      const std::optional<std::string>& template_id) const override;
  Result<DependencyResolution, core::AppErrorV1> resolve_declared_dependencies(
      const std::filesystem::path& project) const override;

  // Helpers shared by the operation files.
  vpm::CollectionLoad collection_load(const vpm::VpmSettings& settings) const {
    return vpm::CollectionLoad{&settings, f_.home, f_.options.endpoints};
  }
  std::mutex& home_mutex() const { return vpm::settings_mutex(f_.home); }

 private:
  Result<void, core::AppErrorV1> set_repo_enabled(const std::string& repo_id, bool enabled) const;
  Fields f_;
};

// Removes one id from the disabled set of the home (after a repository was added or removed).
Result<void, core::AppErrorV1> forget_disabled_repo(const std::filesystem::path& home, const std::string& repo_id);

// Makes sure the home holds an accepted cache of the official repository, fetching the SDK index
// (30 s, 2 MiB) when it does not.
Result<void, core::AppErrorV1> check_official_repository(const InProcessPackageBackend& backend);

// The template list of a home, and a new project from a template (the throw-away project of a
// preview uses it with another parent).
std::vector<TemplateEntryV01> scan_template_folders(const std::filesystem::path& home);
Result<CreatedProject, core::AppErrorV1> create_project(const std::filesystem::path& home,
                                                        const ProjectCreationHooks& hooks,
                                                        const std::filesystem::path& parent, const std::string& name,
                                                        const std::optional<std::string>& template_id);
Result<void, core::AppErrorV1> validate_project_name(const std::string& name);

}  // namespace telvo::project_manager
