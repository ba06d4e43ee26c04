// The Kelm VPM environment: the isolated VPM environment in "vpm-environment" of the production
// store, shared by every run, opened afresh by each use and serialised by one process-wide lock
// ("KELM VPM environment"). `KelmVpmEnvironment` is the narrow view of the VPM backend the work
// project needs; the system opener builds it over the in-process backend in online mode.
//
// Any thread; hold the environment lock (`lock_kelm_vpm_environment`) from the opening to the
// last change.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "project_manager/vpm/vpm_records.hpp"

namespace telvo::kelm {

inline constexpr std::string_view kKelmVpmEnvironmentFolder = "vpm-environment";
// The Modular Avatar repository listing the work project registers.
inline constexpr std::string_view kModularAvatarListingUrl = "https://vpm.nadena.dev/vpm.json";

class KelmVpmEnvironment {
 public:
  virtual ~KelmVpmEnvironment() = default;
  // The environment holds the genuine official VRChat listing offering the avatars SDK.
  virtual Result<void, core::AppErrorV1> check_official_repository() = 0;
  virtual Result<std::vector<project_manager::RepoInfoV02>, core::AppErrorV1> list_repositories() = 0;
  virtual Result<void, core::AppErrorV1> add_remote_repo(const std::string& url, const std::string& name) = 0;
  virtual Result<void, core::AppErrorV1> refresh_repo(const std::string& repo_id) = 0;
  virtual Result<project_manager::ChangePreviewV1, core::AppErrorV1> compute_install_preview(
      const std::filesystem::path& project, const std::vector<project_manager::PackageRequestV1>& requests) = 0;
  virtual Result<void, core::AppErrorV1> apply_package_install(
      const std::filesystem::path& project, const std::vector<project_manager::PackageRequestV1>& requests,
      const std::string& digest) = 0;
};

// Opens the environment in the given folder (the backend's errors unchanged).
using KelmVpmOpener =
    std::function<Result<std::unique_ptr<KelmVpmEnvironment>, core::AppErrorV1>(const std::filesystem::path& folder)>;

// The in-process VPM backend over the folder, switched to online fetching.
Result<std::unique_ptr<KelmVpmEnvironment>, core::AppErrorV1> open_system_kelm_vpm_environment(
    const std::filesystem::path& folder);

// The process-wide lock of the environment.
std::unique_lock<std::mutex> lock_kelm_vpm_environment();

// The repository is registered (added under `name` when missing) and its listing cached
// (refreshed when it has an id). "dependencies_unavailable" when it cannot be.
Result<void, core::AppErrorV1> ensure_vpm_repository(KelmVpmEnvironment& environment, const std::string& url,
                                                     const std::string& name);

// ["a", "b"]: the conflicts as a bracketed list of quoted texts.
std::string format_conflict_list(const std::vector<std::string>& conflicts);

}  // namespace telvo::kelm
