// Project snapshots: verified copies of chosen scopes of a Unity project, kept in
// .telvo/snapshots/<snapshotId>/ with a manifest, taken before the project is changed so that a
// failed change can be rolled back. A restore first checks the snapshot against its manifest and
// every place it will use, then per scope moves the current content into
// .telvo/recovery/<snapshotId>/<scope> and copies the snapshot's content back.
//
// A snapshot is on the disk when its creation answers (one flush of its file system, its folders
// flushed into the ones above), and so are a restore's copies, the folders that hold them and the
// quarantine when the restore answers.
//
// Copies skip symbolic links and special files (FIFOs, sockets, devices); files named
// "manifest.json" are copied but never listed, so verification does not look at them.
//
// Run on the caller's thread without locks; callers keep other writers away (the mutation
// guard).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "orchestrator/snapshot_documents.hpp"

namespace telvo::project_manager {

struct ProjectContext {
  std::string project_id;
  std::filesystem::path root;
};

struct ProjectSnapshot {
  std::string snapshot_id;
  std::filesystem::path directory;
  std::vector<std::string> scopes;
  std::vector<orchestrator::SnapshotManifestEntry> entries;
};

// A non-empty text of ASCII letters, digits, '_' and '-'; otherwise "invalid identifier".
Result<void, core::IoError> validate_identifier(std::string_view text);

Result<ProjectSnapshot, core::IoError> create_project_snapshot(
    const ProjectContext& project, const std::string& snapshot_id,
    const std::vector<std::string>& scopes);

Result<void, core::IoError> restore_project_snapshot(const ProjectContext& project,
                                                     const std::string& snapshot_id,
                                                     const std::filesystem::path& directory);

// Flushes the areas (folders or files named by scope texts) below `root` to the disk with the
// folders that hold them: after a restore, or a change of the project that must outlive a power
// loss. A folder goes with one flush of its file system; an area not there is no error (the folder
// that held it is flushed all the same).
Result<void, core::IoError> flush_project_areas(const std::filesystem::path& root,
                                                const std::vector<std::string>& scopes);

// Appends the files below `directory` (skipping links and every "manifest.json") with their
// paths relative to `snapshot_directory`, in listing order.
Result<void, core::IoError> list_snapshot_entries(
    const std::filesystem::path& snapshot_directory, const std::filesystem::path& directory,
    std::vector<orchestrator::SnapshotManifestEntry>& entries);

// Copies a folder tree; existing target files are replaced; the first error ends the copy.
Result<void, core::IoError> copy_directory_tree(const std::filesystem::path& source,
                                                const std::filesystem::path& target);

// Indented JSON, plain create-or-truncate write.
Result<void, core::IoError> write_snapshot_manifest(const std::filesystem::path& path,
                                                    const orchestrator::SnapshotManifestV1& manifest);

}  // namespace telvo::project_manager
