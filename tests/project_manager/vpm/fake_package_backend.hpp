// A scripted PackageBackend for the package operation and route tests: capability flags, a failure
// per operation, the preview digest and the apply values are set by the test; every call is
// recorded by name. Any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "project_manager/vpm/vpm_backend.hpp"

namespace telvo::project_manager::test {

using core::AppErrorV1;

class FakePackageBackend final : public PackageBackend {
 public:
  BackendCapabilities caps;
  RepoWriteCapabilities repo_caps;
  RepoLifecycleCapabilities lifecycle;
  bool repo_listing = true, local_packages = true, repo_catalog = true, repo_state = true, catalog_v2 = true,
       installed_v2 = true, templates = true;
  std::map<std::string, AppErrorV1> failures;  // by operation name
  std::string preview_digest = "0123456789abcdef";
  json::Value apply_value;  // {"removed": []} / {"applied": []} unless set
  bool refreshed = true;

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The last project text an operation was handed.
  std::string last_project() const {
    std::lock_guard lock(mutex_);
    return last_project_;
  }

  std::string backend_id() const override { return "fake"; }
  BackendCapabilities backend_capabilities() const override { return caps; }
  Result<ChangePreviewV1, AppErrorV1> compute_install_preview(const ProjectRef& p,
                                                              const std::vector<PackageRequestV1>&) const override {
    TELVO_TRY_VOID(call("compute_install_preview", &p));
    return preview();
  }
  Result<ChangePreviewV1, AppErrorV1> preview_package_change(const ProjectRef& p, const std::vector<PackageRequestV1>&,
                                                             const std::string&) const override {
    TELVO_TRY_VOID(call("preview_package_change", &p));
    return preview();
  }
  Result<json::Value, AppErrorV1> apply_package_install(const ProjectRef& p, const std::vector<PackageRequestV1>&,
                                                        const std::string&) const override {
    TELVO_TRY_VOID(call("apply_package_install", &p));
    return apply_or("applied");
  }
  Result<void, AppErrorV1> register_local_package(const std::filesystem::path&) const override {
    return call("register_local_package");
  }
  Result<std::vector<InstalledPackageV1>, AppErrorV1> list_installed_packages(const ProjectRef& p) const override {
    TELVO_TRY_VOID(call("list_installed_packages", &p));
    return std::vector<InstalledPackageV1>{{"com.vrchat.base", "3.5.0", {}}};
  }
  Result<ChangePreviewV1, AppErrorV1> preview_package_removal(const ProjectRef& p,
                                                              const std::vector<std::string>&) const override {
    TELVO_TRY_VOID(call("preview_package_removal", &p));
    return preview();
  }
  Result<json::Value, AppErrorV1> apply_package_removal(const ProjectRef& p, const std::vector<std::string>&,
                                                        const std::string&) const override {
    TELVO_TRY_VOID(call("apply_package_removal", &p));
    return apply_or("removed");
  }
  Result<std::vector<CreatorCompanionProject>, AppErrorV1> list_creator_companion_projects() const override {
    return std::vector<CreatorCompanionProject>{};
  }
  bool supports_repo_listing() const override { return repo_listing; }
  bool supports_local_packages() const override { return local_packages; }
  RepoWriteCapabilities repo_write_capabilities() const override { return repo_caps; }
  bool supports_repo_catalog() const override { return repo_catalog; }
  RepoLifecycleCapabilities repo_lifecycle_capabilities() const override { return lifecycle; }
  Result<void, AppErrorV1> add_remote_repo(const std::string&, const std::string&) const override {
    return call("add_remote_repo");
  }
  Result<void, AppErrorV1> add_local_repo(const std::filesystem::path&, const std::string&) const override {
    return call("add_local_repo");
  }
  Result<void, AppErrorV1> remove_repo(const std::string&) const override { return call("remove_repo"); }
  Result<void, AppErrorV1> enable_repo(const std::string&) const override { return call("enable_repo"); }
  Result<void, AppErrorV1> disable_repo(const std::string&) const override { return call("disable_repo"); }
  Result<bool, AppErrorV1> refresh_repo(const std::string&) const override {
    TELVO_TRY_VOID(call("refresh_repo"));
    return refreshed;
  }
  Result<std::vector<RepoInfoV01>, AppErrorV1> load_vpm_settings_view() const override {
    TELVO_TRY_VOID(call("load_vpm_settings_view"));
    return std::vector<RepoInfoV01>{};
  }
  bool supports_repo_state() const override { return repo_state; }
  Result<std::vector<RepoInfoV02>, AppErrorV1> list_vpm_repositories() const override {
    TELVO_TRY_VOID(call("list_vpm_repositories"));
    return std::vector<RepoInfoV02>{};
  }
  Result<PackageCatalogV01, AppErrorV1> read_package_catalog(const ProjectRef& p, const std::string&) const override {
    TELVO_TRY_VOID(call("read_package_catalog", &p));
    return PackageCatalogV01{};
  }
  bool supports_catalog_v2() const override { return catalog_v2; }
  Result<PackageCatalogV02, AppErrorV1> read_package_catalog_v2(const ProjectRef& p,
                                                                const std::string&) const override {
    TELVO_TRY_VOID(call("read_package_catalog_v2", &p));
    return PackageCatalogV02{};
  }
  Result<RepoCatalogV01, AppErrorV1> read_repo_catalog(const std::optional<std::string>& repo_id,
                                                       const std::vector<std::string>& ids) const override {
    TELVO_TRY_VOID(call("read_repo_catalog"));
    std::lock_guard lock(mutex_);
    last_repo_catalog_ = {repo_id, ids};
    return RepoCatalogV01{};
  }
  bool supports_installed_v2() const override { return installed_v2; }
  Result<InstalledListingV02, AppErrorV1> list_installed_packages_with_updates(const ProjectRef& p) const override {
    TELVO_TRY_VOID(call("list_installed_packages_with_updates", &p));
    return InstalledListingV02{};
  }
  bool supports_templates() const override { return templates; }
  Result<std::vector<TemplateEntryV01>, AppErrorV1> list_project_templates() const override {
    TELVO_TRY_VOID(call("list_project_templates"));
    return std::vector<TemplateEntryV01>{{"avatar", "Avatar"}};
  }
  Result<CreatedProject, AppErrorV1> create_project_from_template(const std::filesystem::path& parent,
                                                                  const std::string& name,
                                                                  const std::optional<std::string>& t) const override {
    TELVO_TRY_VOID(call(t ? "create_project_from_template:" + *t : "create_project_from_template:-"));
    return CreatedProject{"proj-" + name, parent / name};
  }
  Result<DependencyResolution, AppErrorV1> resolve_declared_dependencies(const std::filesystem::path&) const override {
    return DependencyResolution{};
  }

  std::pair<std::optional<std::string>, std::vector<std::string>> last_repo_catalog() const {
    std::lock_guard lock(mutex_);
    return last_repo_catalog_;
  }

 private:
  Result<void, AppErrorV1> call(const std::string& name, const ProjectRef* project = nullptr) const {
    std::lock_guard lock(mutex_);
    calls_.push_back(name);
    if (project != nullptr) last_project_ = project->text;
    auto failure = failures.find(name.substr(0, name.find(':')));
    if (failure != failures.end()) return unexpected(failure->second);
    return {};
  }
  ChangePreviewV1 preview() const {
    ChangePreviewV1 p;
    p.digest = preview_digest;
    return p;
  }
  json::Value apply_or(const char* member) const {
    if (!apply_value.is_null()) return apply_value;
    json::Object out;
    out.insert(member, json::Value(json::Array{json::Value("item")}));
    return json::Value(std::move(out));
  }

  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
  mutable std::string last_project_;
  mutable std::pair<std::optional<std::string>, std::vector<std::string>> last_repo_catalog_;
};

inline AppErrorV1 backend_error(std::string code, std::string key = "errors.vpm.some",
                                core::ErrorCategory category = core::ErrorCategory::external_failure) {
  return core::new_app_error(std::move(code), category, std::move(key), "corr-vpm");
}

}  // namespace telvo::project_manager::test
