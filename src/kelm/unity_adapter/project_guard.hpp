// The work project's open-editor guard and the operations built on it: the project-open test,
// the clean-up of a stale editor lock file, the work folder rebuild, the two tree fingerprints
// and the restore-point snapshots over the scopes Assets, Packages and ProjectSettings.
//
// Guarded operations refuse with "project_open" while a Unity editor holds the project and
// write nothing then. Caller's thread; no locks of the adapter.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/io_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::kelm {

inline constexpr std::array<std::string_view, 3> kWorkSnapshotScopes = {"Assets", "Packages", "ProjectSettings"};

// A Unity editor holds the project: its `Temp/UnityLockfile` exists and is locked by another
// holder (or cannot be opened). Never fails.
bool is_project_locked_by_unity(const std::filesystem::path& project_root);
// Deletes a lock file that nobody holds; failures are ignored.
void remove_stale_unity_lockfile(const std::filesystem::path& project_root);
// "project_open" while an editor holds the project.
Result<void, core::AppErrorV1> require_unity_closed(const std::filesystem::path& project_root);

// Deletes `Assets/TELVO` with everything in it (its error ends the call, the meta file stays),
// then `Assets/TELVO.meta`, ignoring every failure of that.
Result<void, core::IoError> remove_work_scene_folder(const std::filesystem::path& project_root);

Result<void, core::AppErrorV1> rebuild_work_folder(const orchestrator::ProductionRun& run);
// The cached ("telvo-project-tree-v2:") fingerprint; `guarded` false skips the editor test.
Result<std::string, core::AppErrorV1> fingerprint_work_project(const std::filesystem::path& project_root,
                                                               bool guarded = true);
// The full older-form ("sha256:") fingerprint.
Result<std::string, core::AppErrorV1> fingerprint_work_project_v1(const std::filesystem::path& project_root);
// A new snapshot "n3-<uuid v7>" of the three scopes; `guarded` false skips the editor test.
Result<std::string, core::AppErrorV1> create_work_snapshot(const orchestrator::ProductionRun& run,
                                                           bool guarded = true);
Result<void, core::AppErrorV1> restore_work_snapshot(const orchestrator::ProductionRun& run,
                                                     std::string_view snapshot_id);
// Removes every other snapshot of the project; the prune's report lines.
std::vector<std::string> prune_work_snapshots(const orchestrator::ProductionRun& run,
                                              std::span<const std::string> keep);

}  // namespace telvo::kelm
