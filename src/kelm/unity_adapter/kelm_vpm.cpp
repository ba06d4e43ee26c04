#include "kelm/unity_adapter/kelm_vpm.hpp"

#include <utility>

#include "core/json_write.hpp"
#include "kelm/unity_adapter/adapter_errors.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "kelm/unity_adapter/adapter_errors.hpp"
#include "project_manager/vpm/in_process_backend.hpp"
#include "project_manager/vpm/vpm_backend.hpp"

namespace telvo::kelm {
namespace {

class SystemKelmVpmEnvironment final : public KelmVpmEnvironment {
 public:
  explicit SystemKelmVpmEnvironment(std::shared_ptr<project_manager::InProcessPackageBackend> backend)
      : backend_(std::move(backend)) {}

  Result<void, core::AppErrorV1> check_official_repository() override {
    return project_manager::check_official_repository(*backend_);
  }
  Result<std::vector<project_manager::RepoInfoV02>, core::AppErrorV1> list_repositories() override {
    return backend_->list_vpm_repositories();
  }
  Result<void, core::AppErrorV1> add_remote_repo(const std::string& url, const std::string& name) override {
    return backend_->add_remote_repo(url, name);
  }
  Result<void, core::AppErrorV1> refresh_repo(const std::string& repo_id) override {
    TELVO_TRY_VOID(backend_->refresh_repo(repo_id));
    return {};
  }
  Result<project_manager::ChangePreviewV1, core::AppErrorV1> compute_install_preview(
      const std::filesystem::path& project, const std::vector<project_manager::PackageRequestV1>& requests) override {
    return backend_->compute_install_preview(project_manager::ProjectRef::of(project), requests);
  }
  Result<void, core::AppErrorV1> apply_package_install(const std::filesystem::path& project,
                                                       const std::vector<project_manager::PackageRequestV1>& requests,
                                                       const std::string& digest) override {
    TELVO_TRY_VOID(backend_->apply_package_install(project_manager::ProjectRef::of(project), requests, digest));
    return {};
  }

 private:
  std::shared_ptr<project_manager::InProcessPackageBackend> backend_;
};

const project_manager::RepoInfoV02* find_repository_by_url(const std::vector<project_manager::RepoInfoV02>& repos,
                                                           const std::string& url) {
  for (const auto& repo : repos) {
    if (repo.url && *repo.url == url) return &repo;
  }
  return nullptr;
}

}  // namespace

Result<std::unique_ptr<KelmVpmEnvironment>, core::AppErrorV1> open_system_kelm_vpm_environment(
    const std::filesystem::path& folder) {
  TELVO_TRY(auto backend, project_manager::open_vpm_backend(folder, /*offline=*/false));
  TELVO_TRY(auto online, project_manager::enable_vpm_online_fetch(std::move(backend)));
  return std::unique_ptr<KelmVpmEnvironment>(std::make_unique<SystemKelmVpmEnvironment>(std::move(online)));
}

std::unique_lock<std::mutex> lock_kelm_vpm_environment() {
  static std::mutex lock;  // "KELM VPM environment"
  return std::unique_lock<std::mutex>(lock);
}

Result<void, core::AppErrorV1> ensure_vpm_repository(KelmVpmEnvironment& environment, const std::string& url,
                                                     const std::string& name) {
  TELVO_TRY(auto repositories, environment.list_repositories());
  if (find_repository_by_url(repositories, url) == nullptr) TELVO_TRY_VOID(environment.add_remote_repo(url, name));
  TELVO_TRY(auto registered, environment.list_repositories());
  const project_manager::RepoInfoV02* repo = find_repository_by_url(registered, url);
  if (repo == nullptr) {
    return unexpected(orchestrator::build_kelm_production_error(orchestrator::kelm_codes::dependencies_unavailable,
                                                                "The " + name + " repository is not registered."));
  }
  if (repo->cached) return {};
  if (!repo->repo_id) return unexpected(repository_unverified_error(name));
  return environment.refresh_repo(*repo->repo_id);
}

std::string format_conflict_list(const std::vector<std::string>& conflicts) {
  std::string out = "[";
  for (std::size_t i = 0; i < conflicts.size(); ++i) {
    if (i > 0) out += ", ";
    json::write_json_string(conflicts[i], out);
  }
  return out + "]";
}

}  // namespace telvo::kelm
