#include "project_manager/project_lock.hpp"

#include <utility>

#include "core/fs.hpp"
#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "platform/file_lock.hpp"
#include "project_manager/project_files.hpp"

namespace telvo::project_manager {

TELVO_JSON_RECORD(LockHolder, "LockHolder", skip_unknown,
    field<&R::channel>("channel"),
    field<&R::profile>("profile"),
    field<&R::pid>("pid"),
    field<&R::instance_id>("instanceId"),
    field<&R::acquired_at>("acquiredAt"))

TELVO_JSON_RECORD(LockEnvelopeV1, "LockEnvelopeV1", skip_unknown,
    field<&R::lock_version>("lockVersion"),
    field<&R::holder>("holder"))

TELVO_JSON_RECORD(MutationMarkerV1, "MutationMarkerV1", skip_unknown,
    field<&R::marker_version>("markerVersion"),
    field<&R::mutation_kind>("mutationKind"),
    field<&R::holder>("holder"))

namespace fs = std::filesystem;
using core::IoError;

namespace {

std::optional<LockHolder> read_lock_holder(const fs::path& path) {
  auto text = core::read_file(path, kRecordFileLimit);
  if (!text) return std::nullopt;
  auto envelope = json::from_slice<LockEnvelopeV1>(std::string_view(*text));
  if (!envelope || envelope->lock_version != 1) return std::nullopt;
  return std::move(envelope->holder);
}

}  // namespace

std::string ProjectLockError::to_string() const {
  if (kind == Kind::Io) return "project lock io error: " + io.to_string();
  if (holder) {
    return "project mutation lock held by instance " + holder->instance_id + " (pid " +
           std::to_string(holder->pid) + ")";
  }
  return "project mutation lock held by another instance";
}

ProjectLock::ProjectLock(ProjectLock&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      released_(std::exchange(other.released_, true)) {}

ProjectLock::~ProjectLock() { (void)release(); }

Result<void, IoError> ProjectLock::release() {
  core::File file = std::move(file_);
  if (!file.is_open()) return {};
  released_ = true;
  Result<void, IoError> result;
  if (auto emptied = file.truncate(0); !emptied) {
    result = unexpected(std::move(emptied).error());
  } else if (auto unlocked = platform::unlock_byte(file, kProjectLockOffset); !unlocked) {
    result = unexpected(platform::io_error_of(unlocked.error()));
  }
  return result;  // closing ends the lock in any case
}

Result<ProjectLock, ProjectLockError> acquire_project_lock(const fs::path& root,
                                                           const LockHolder& holder) {
  auto io_failure = [](IoError e) {
    return unexpected(ProjectLockError{ProjectLockError::Kind::Io, std::nullopt, std::move(e)});
  };
  const fs::path telvo = root / ".telvo";
  // The project's own folder of the program: flushed into the project when made here, so that the
  // marker and the snapshots made in it later stay reachable after a power loss.
  if (auto made = core::ensure_directories_flushed(telvo); !made) return io_failure(made.error());
  fs::path path = telvo / "project.lock";
  auto opened = core::open_or_create_file(path, 0666);
  if (!opened) return io_failure(std::move(opened).error());
  core::File file = std::move(opened).value();

  if (auto locked = platform::try_lock_byte(file, kProjectLockOffset); !locked) {
    if (locked.error().kind == platform::FileLockError::Kind::Busy) {
      (void)file.close();
      return unexpected(
          ProjectLockError{ProjectLockError::Kind::Held, read_lock_holder(path), IoError{}});
    }
    return io_failure(platform::io_error_of(locked.error().os));
  }

  ProjectLock lock(std::move(file), std::move(path));
  auto written = [&]() -> Result<void, IoError> {
    TELVO_TRY(std::string text, record_file_text(json::to_value(LockEnvelopeV1{1, holder})));
    TELVO_TRY_VOID(lock.file_.truncate(0));
    TELVO_TRY_VOID(lock.file_.seek(0));
    return lock.file_.write_all(text);
  }();
  if (!written) {
    // Give the lock up without emptying what may be a half-written file: closing is enough.
    (void)lock.file_.close();
    lock.released_ = true;
    return io_failure(std::move(written).error());
  }
  return lock;
}

Result<void, IoError> release_project_lock(ProjectLock lock) { return lock.release(); }

PendingMutationMarker::PendingMutationMarker(PendingMutationMarker&& other) noexcept
    : path_(std::move(other.path_)), cleared_(std::exchange(other.cleared_, true)) {}

PendingMutationMarker::~PendingMutationMarker() {
  if (!cleared_) (void)core::remove_file(path_);
}

fs::path pending_mutation_marker_path(const fs::path& root) {
  return root / ".telvo" / "pending-mutation.json";
}

Result<PendingMutationMarker, IoError> write_pending_mutation_marker(
    const fs::path& root, const std::string& mutation_kind, const LockHolder& holder) {
  TELVO_TRY_VOID(core::ensure_directories_flushed(root / ".telvo"));
  TELVO_TRY(std::string text, record_file_text(json::to_value(MutationMarkerV1{1, mutation_kind, holder})));
  fs::path path = pending_mutation_marker_path(root);
  TELVO_TRY_VOID(write_whole_file(path, text));
  // The intent is on the disk before the first change it announces: a power loss later leaves it
  // behind for the next mutation to find.
  TELVO_TRY_VOID(core::sync_file(path));
  TELVO_TRY_VOID(core::sync_directory(path.parent_path()));
  return PendingMutationMarker(std::move(path));
}

ProjectFileState<MutationMarkerV1> read_pending_mutation_marker(const fs::path& root) {
  using State = ProjectFileState<MutationMarkerV1>;
  auto text = core::read_file(pending_mutation_marker_path(root), kRecordFileLimit);
  if (!text) return text.error().is_not_found() ? State::absent() : State::unreadable();
  auto marker = json::from_slice<MutationMarkerV1>(std::string_view(*text));
  if (!marker || marker->marker_version != 1) return State::unreadable();
  return State::present(std::move(marker).value());
}

Result<void, IoError> clear_pending_mutation_marker(PendingMutationMarker marker) {
  marker.cleared_ = true;
  return core::remove_file(marker.path_);
}

}  // namespace telvo::project_manager
