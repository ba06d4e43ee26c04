// The VPM backend: `PackageBackend`, the one interface through which the system manages VPM
// packages, and `InProcessPackageBackend`, its implementation over our VPM library (vpm/).
//
// A backend works on one environment home (the folder it was opened on): its VPM settings,
// repository cache, repository state file, template folders and package archive cache. Every
// operation is synchronous and runs on the calling thread; the backend holds no state that an
// operation changes, so any number of threads may call it at once. Settings and state-file
// mutations of one home are serialised in-process. Every HTTP request is bounded (connect 20 s,
// stall under 1 byte/s for 60 s, listings 64 MiB, package archives 2 GiB, catalog fetches 2 s).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/utf16.hpp"
#include "platform/http/http_client.hpp"
#include "project_manager/vpm/collection.hpp"
#include "project_manager/vpm/vpm_records.hpp"

namespace telvo::project_manager {

struct BackendCapabilities {
  bool create = true;
  bool install = true;
  bool list_installed = true;
  bool remove = true;
  bool fifth = true;
  bool sixth = true;
};

struct RepoWriteCapabilities {
  bool add_remote = true;
  bool add_local = true;
  bool remove = true;
};

struct RepoLifecycleCapabilities {
  bool enable = true;
  bool disable = true;
  bool refresh = true;
};

// A project as the operations take it: its path as text and as a path.
struct ProjectRef {
  std::string text;
  std::filesystem::path path;
  static ProjectRef of(const std::filesystem::path& p) { return ProjectRef{core::path_utf8_lossy(p), p}; }
};

// While one is alive on a thread, an install preview computed on that thread keeps what it
// loaded (the settings and the package collection) for the apply that follows there with the
// digest the preview gave: the apply then reads the listings the preview fetched moments before
// rather than fetch them twice more. A task body that previews and then applies holds one.
class InstallPreviewReuse {
 public:
  InstallPreviewReuse();
  ~InstallPreviewReuse();
  InstallPreviewReuse(const InstallPreviewReuse&) = delete;
  InstallPreviewReuse& operator=(const InstallPreviewReuse&) = delete;
};

class PackageBackend {
 public:
  virtual ~PackageBackend() = default;

  virtual std::string backend_id() const = 0;
  virtual BackendCapabilities backend_capabilities() const = 0;
  virtual Result<ChangePreviewV1, core::AppErrorV1> compute_install_preview(
      const ProjectRef& project, const std::vector<PackageRequestV1>& requests) const = 0;
  virtual Result<ChangePreviewV1, core::AppErrorV1> preview_package_change(
      const ProjectRef& project, const std::vector<PackageRequestV1>& requests, const std::string& template_id) const = 0;
  virtual Result<json::Value, core::AppErrorV1> apply_package_install(const ProjectRef& project,
                                                                      const std::vector<PackageRequestV1>& requests,
                                                                      const std::string& confirmed_digest) const = 0;
  virtual Result<void, core::AppErrorV1> register_local_package(const std::filesystem::path& folder) const = 0;
  virtual Result<std::vector<InstalledPackageV1>, core::AppErrorV1> list_installed_packages(
      const ProjectRef& project) const = 0;
  virtual Result<ChangePreviewV1, core::AppErrorV1> preview_package_removal(
      const ProjectRef& project, const std::vector<std::string>& ids) const = 0;
  virtual Result<json::Value, core::AppErrorV1> apply_package_removal(const ProjectRef& project,
                                                                      const std::vector<std::string>& ids,
                                                                      const std::string& confirmed_digest) const = 0;
  virtual Result<std::vector<CreatorCompanionProject>, core::AppErrorV1> list_creator_companion_projects() const = 0;
  virtual bool supports_repo_listing() const = 0;
  virtual bool supports_local_packages() const = 0;
  virtual RepoWriteCapabilities repo_write_capabilities() const = 0;
  virtual bool supports_repo_catalog() const = 0;
  virtual RepoLifecycleCapabilities repo_lifecycle_capabilities() const = 0;
  virtual Result<void, core::AppErrorV1> add_remote_repo(const std::string& url, const std::string& name) const = 0;
  virtual Result<void, core::AppErrorV1> add_local_repo(const std::filesystem::path& folder,
                                                        const std::string& name) const = 0;
  virtual Result<void, core::AppErrorV1> remove_repo(const std::string& repo_id) const = 0;
  virtual Result<void, core::AppErrorV1> enable_repo(const std::string& repo_id) const = 0;
  virtual Result<void, core::AppErrorV1> disable_repo(const std::string& repo_id) const = 0;
  virtual Result<bool, core::AppErrorV1> refresh_repo(const std::string& repo_id) const = 0;
  virtual Result<std::vector<RepoInfoV01>, core::AppErrorV1> load_vpm_settings_view() const = 0;
  virtual bool supports_repo_state() const = 0;
  virtual Result<std::vector<RepoInfoV02>, core::AppErrorV1> list_vpm_repositories() const = 0;
  virtual Result<PackageCatalogV01, core::AppErrorV1> read_package_catalog(const ProjectRef& project,
                                                                           const std::string& package_id) const = 0;
  virtual bool supports_catalog_v2() const = 0;
  virtual Result<PackageCatalogV02, core::AppErrorV1> read_package_catalog_v2(const ProjectRef& project,
                                                                              const std::string& package_id) const = 0;
  virtual Result<RepoCatalogV01, core::AppErrorV1> read_repo_catalog(
      const std::optional<std::string>& repo_id, const std::vector<std::string>& package_ids) const = 0;
  virtual bool supports_installed_v2() const = 0;
  virtual Result<InstalledListingV02, core::AppErrorV1> list_installed_packages_with_updates(
      const ProjectRef& project) const = 0;
  virtual bool supports_templates() const = 0;
  virtual Result<std::vector<TemplateEntryV01>, core::AppErrorV1> list_project_templates() const = 0;
  virtual Result<CreatedProject, core::AppErrorV1> create_project_from_template(
      const std::filesystem::path& parent, const std::string& name, const std::optional<std::string>& template_id) const = 0;
  virtual Result<DependencyResolution, core::AppErrorV1> resolve_declared_dependencies(
      const std::filesystem::path& project) const = 0;
};

// What a new project is given once its template is copied: the product name of its
// ProjectSettings.asset and its identity file. Unset steps default to the project identity
// module's own. A step fails with its text, which the creation reports as its reason.
struct ProjectCreationHooks {
  std::function<Result<void, std::string>(const std::filesystem::path& asset, std::string_view name)>
      write_product_name;
  std::function<Result<void, std::string>(const std::string& id, const std::filesystem::path& root)> initialize_identity;
};

struct BackendOptions {
  vpm::VpmEndpoints endpoints;
  std::string sdk_index_url = "https://packages.vrchat.com/packages/index.json";
  ProjectCreationHooks hooks;
  // Builds the HTTP client; the curl client unless a test hands in its own.
  std::function<Result<std::shared_ptr<platform::http::HttpClient>, platform::http::HttpError>()> make_client;
};

class InProcessPackageBackend;

Result<std::shared_ptr<InProcessPackageBackend>, core::AppErrorV1> open_vpm_backend(const std::filesystem::path& home,
                                                                                    bool offline,
                                                                                    BackendOptions options = {});
// The same backend, cache-only, with a new client whose requests may take 600 s in total.
Result<std::shared_ptr<InProcessPackageBackend>, core::AppErrorV1> enable_vpm_online_fetch(
    std::shared_ptr<InProcessPackageBackend> backend);

}  // namespace telvo::project_manager
