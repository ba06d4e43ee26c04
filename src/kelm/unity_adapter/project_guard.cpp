#include "kelm/unity_adapter/project_guard.hpp"

#include "core/fs.hpp"
#include "core/utf16.hpp"
#include "kelm/unity_adapter/adapter_errors.hpp"
#include "orchestrator/documents/ids_and_digests.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "platform/unity_lockfile.hpp"
#include "project_manager/snapshot_prune.hpp"
#include "project_manager/snapshots.hpp"
#include "project_manager/tree_fingerprint.hpp"

namespace telvo::kelm {
namespace {

using orchestrator::build_kelm_production_error;

std::vector<std::string> scopes() { return {kWorkSnapshotScopes.begin(), kWorkSnapshotScopes.end()}; }

project_manager::ProjectContext binding_of(const orchestrator::ProductionRun& run) {
  return {run.run_id, run.project_root};
}

Result<std::string, core::AppErrorV1> fingerprint_answer(project_manager::TreeFingerprint computed) {
  if (!computed) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::project_unreadable, computed.error()));
  if (!computed->has_value()) {
    return unexpected(build_kelm_production_error(orchestrator::kelm_codes::project_missing, "Work project is missing."));
  }
  return std::move(**computed);
}

}  // namespace

bool is_project_locked_by_unity(const std::filesystem::path& project_root) {
  const auto lockfile = platform::unity_lockfile_of(project_root);
  return platform::probe_unity_lockfile(lockfile) == platform::UnityLockState::Held;
}

void remove_stale_unity_lockfile(const std::filesystem::path& project_root) {
  platform::remove_unheld_unity_lockfile(platform::unity_lockfile_of(project_root));
}

Result<void, core::AppErrorV1> require_unity_closed(const std::filesystem::path& project_root) {
  if (is_project_locked_by_unity(project_root)) return unexpected(project_open_error());
  return {};
}

Result<void, core::IoError> remove_work_scene_folder(const std::filesystem::path& project_root) {
  const auto folder = project_root / "Assets" / "TELVO";
  auto status = core::link_status(folder);
  if (status && status->type == core::EntryType::Directory) {
    TELVO_TRY_VOID(project_manager::remove_tree_clearing_read_only(folder));
  }
  (void)core::remove_file_if_exists(project_root / "Assets" / "TELVO.meta");
  return {};
}

Result<void, core::AppErrorV1> rebuild_work_folder(const orchestrator::ProductionRun& run) {
  TELVO_TRY_VOID(require_unity_closed(run.project_root));
  auto removed = remove_work_scene_folder(run.project_root);
  if (!removed) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::rebuild_failed, removed.error()));
  return {};
}

Result<std::string, core::AppErrorV1> fingerprint_work_project(const std::filesystem::path& project_root,
                                                               bool guarded) {
  if (guarded) TELVO_TRY_VOID(require_unity_closed(project_root));
  return fingerprint_answer(project_manager::compute_cached_tree_fingerprint(project_root, scopes()));
}

Result<std::string, core::AppErrorV1> fingerprint_work_project_v1(const std::filesystem::path& project_root) {
  TELVO_TRY_VOID(require_unity_closed(project_root));
  return fingerprint_answer(project_manager::compute_project_tree_fingerprint(project_root, scopes()));
}

Result<std::string, core::AppErrorV1> create_work_snapshot(const orchestrator::ProductionRun& run, bool guarded) {
  if (guarded) TELVO_TRY_VOID(require_unity_closed(run.project_root));
  std::string id = "n3-" + orchestrator::new_uuid_v7_text();
  auto created = project_manager::create_project_snapshot(binding_of(run), id, scopes());
  if (!created) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::snapshot_failed, created.error()));
  return id;
}

Result<void, core::AppErrorV1> restore_work_snapshot(const orchestrator::ProductionRun& run,
                                                     std::string_view snapshot_id) {
  TELVO_TRY_VOID(require_unity_closed(run.project_root));
  if (!project_manager::validate_identifier(snapshot_id)) {
    return unexpected(build_kelm_production_error(orchestrator::kelm_codes::restore_failed, "invalid identifier"));
  }
  const std::string id(snapshot_id);
  auto restored = project_manager::restore_project_snapshot(binding_of(run), id,
                                                            run.project_root / ".telvo" / "snapshots" / core::path_from_utf8(id));
  if (!restored) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::restore_failed, restored.error()));
  return {};
}

std::vector<std::string> prune_work_snapshots(const orchestrator::ProductionRun& run,
                                              std::span<const std::string> keep) {
  return project_manager::prune_project_snapshots(run.project_root, {keep.begin(), keep.end()});
}

}  // namespace telvo::kelm
