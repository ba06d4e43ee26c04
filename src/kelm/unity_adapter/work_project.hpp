// The managed work project of a Kelm run: created from nothing at the run's project root
// (folder skeleton, editor version file, package manifests, project identity, run marker, the
// production packages through the Kelm VPM environment, then the editor package), and one more
// known package installed into it later.
//
// Runs on the calling task's thread; the VPM steps hold the process-wide environment lock.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "kelm/known_packages/known_packages.hpp"
#include "kelm/unity_adapter/editor_selection.hpp"
#include "kelm/unity_adapter/kelm_vpm.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::kelm {

// The text of Packages/manifest.json in a new work project.
std::string_view work_project_unity_manifest();

struct WorkProjectContext {
  const EditorSelection& editors;
  std::filesystem::path store_dir;
  KelmVpmOpener open_vpm = open_system_kelm_vpm_environment;
  // The task's cancellation error when it was requested.
  std::function<Result<void, core::AppErrorV1>()> cancelled;
  std::string modular_avatar_listing_url = std::string(kModularAvatarListingUrl);
  const KnownPackageTable* known_packages = nullptr;  // none: the built-in table
};

// "project_exists" when anything (a link included) is at the root; "project_failed" for a file
// step; the VPM backend's errors unchanged; "dependencies_conflict" for a conflicting preview.
// What was written before a failure stays.
Result<void, core::AppErrorV1> create_work_project(const orchestrator::ProductionRun& run,
                                                   const WorkProjectContext& context);

// The version of a further package: any (none), a "major.minor" track, or an exact version.
struct AnyVersion {};
struct VersionTrack {
  std::string track;
};
struct ExactVersion {
  std::string version;
};
using PackageVersionRequirement = std::variant<AnyVersion, VersionTrack, ExactVersion>;

Result<void, core::AppErrorV1> install_work_project_package(const orchestrator::ProductionRun& run,
                                                            const KnownPackage& package,
                                                            const PackageVersionRequirement& requirement,
                                                            const WorkProjectContext& context);

}  // namespace telvo::kelm
