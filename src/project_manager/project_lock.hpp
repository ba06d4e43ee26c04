// The two files that protect a project while the system changes it:
//   .telvo/project.lock           an exclusive lock on one byte at offset 65,536, held by one
//                                 open file description in the whole machine, with the holder
//                                 written as JSON outside the locked byte for refused callers;
//   .telvo/pending-mutation.json  written when a mutation starts, removed when it ends; found
//                                 at the start of the next one it means a mutation never ended.
//
// The lock is an open-file-description lock (F_OFD_SETLK) on a descriptor opened O_CLOEXEC: a
// second acquisition refuses also within one process, a child never inherits it, closing some
// other descriptor of the file does not drop it, and the holder's death releases it. Only the
// lock decides whether a project is held; the file content is information for messages.
//
// ProjectLock and PendingMutationMarker are owned by their taker (move, never share); destroying
// one that was not given back releases the lock / deletes the marker, errors ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/file.hpp"
#include "core/io_error.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"
#include "project_manager/project_identity.hpp"

namespace telvo::project_manager {

inline constexpr std::uint64_t kProjectLockOffset = 65536;

struct LockHolder {
  std::string channel;  // "provider" (mutation guard) or "project-ops" (import copy)
  std::string profile = "default";
  std::uint32_t pid = 0;
  std::string instance_id;
  std::string acquired_at;

  friend bool operator==(const LockHolder&, const LockHolder&) = default;
};
TELVO_JSON_DECLARE_RECORD(LockHolder);

struct LockEnvelopeV1 {
  std::uint32_t lock_version = 1;
  LockHolder holder;
};
TELVO_JSON_DECLARE_RECORD(LockEnvelopeV1);

struct MutationMarkerV1 {
  std::uint32_t marker_version = 1;
  std::string mutation_kind;  // "material_intake"
  LockHolder holder;

  friend bool operator==(const MutationMarkerV1&, const MutationMarkerV1&) = default;
};
TELVO_JSON_DECLARE_RECORD(MutationMarkerV1);

struct ProjectLockError {
  enum class Kind { Held, Io };
  Kind kind = Kind::Io;
  std::optional<LockHolder> holder;  // Held: as read from the lock file, when it names one
  core::IoError io;                  // Io

  // "project mutation lock held by instance {instanceId} (pid {pid})",
  // "project mutation lock held by another instance", "project lock io error: {error}".
  std::string to_string() const;
};

class ProjectLock {
 public:
  ProjectLock(ProjectLock&& other) noexcept;
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;
  ~ProjectLock();

  const std::filesystem::path& path() const { return path_; }
  bool released() const { return released_; }

 private:
  friend Result<ProjectLock, ProjectLockError> acquire_project_lock(const std::filesystem::path&,
                                                                    const LockHolder&);
  friend Result<void, core::IoError> release_project_lock(ProjectLock lock);
  ProjectLock(core::File file, std::filesystem::path path) : file_(std::move(file)), path_(std::move(path)) {}
  Result<void, core::IoError> release();

  core::File file_;
  std::filesystem::path path_;
  bool released_ = false;
};

Result<ProjectLock, ProjectLockError> acquire_project_lock(const std::filesystem::path& root,
                                                           const LockHolder& holder);
// Empties the lock file, unlocks and closes; the descriptor is closed in every case.
Result<void, core::IoError> release_project_lock(ProjectLock lock);

class PendingMutationMarker {
 public:
  PendingMutationMarker(PendingMutationMarker&& other) noexcept;
  PendingMutationMarker(const PendingMutationMarker&) = delete;
  PendingMutationMarker& operator=(const PendingMutationMarker&) = delete;
  ~PendingMutationMarker();

  const std::filesystem::path& path() const { return path_; }

 private:
  friend Result<PendingMutationMarker, core::IoError> write_pending_mutation_marker(
      const std::filesystem::path&, const std::string&, const LockHolder&);
  friend Result<void, core::IoError> clear_pending_mutation_marker(PendingMutationMarker marker);
  explicit PendingMutationMarker(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
  bool cleared_ = false;
};

std::filesystem::path pending_mutation_marker_path(const std::filesystem::path& root);

Result<PendingMutationMarker, core::IoError> write_pending_mutation_marker(
    const std::filesystem::path& root, const std::string& mutation_kind, const LockHolder& holder);
ProjectFileState<MutationMarkerV1> read_pending_mutation_marker(const std::filesystem::path& root);
// Deletes the marker file; the marker is consumed either way.
Result<void, core::IoError> clear_pending_mutation_marker(PendingMutationMarker marker);

}  // namespace telvo::project_manager
