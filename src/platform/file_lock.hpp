// Exclusive, fail-at-once locks on a lock file (the store lock beside the task database, the
// maintenance lock of the backup area), and one-byte record locks on an open file (the project
// mutation lock).
//
// Linux: the lock is a BSD `flock` on a descriptor opened with O_CLOEXEC: child processes never
// inherit it, so a child that outlives this process cannot keep the store locked, and closing
// another descriptor of the same file does not drop it (as POSIX record locks would).
// Windows: the lock is a `LockFileEx` byte-range lock (exclusive, failing at once) through a
// handle that children never inherit. Windows locks are mandatory, so the lock covers one byte
// far past any data (offset 2^63 - 2): readers and writers of the file's content, SQLite on a
// locked database among them, are never refused, while a holder of the whole range still
// conflicts with it.
//
// The file is created when missing, never truncated, never written. A process that dies loses
// its lock; the file stays behind without effect. The lock belongs to the file, not to the name
// it was reached by, so a data file can be locked itself (every link to it sees the lock).
// Anything but a regular file is refused, and opened without blocking, so a FIFO in its place
// never hangs the caller. A lock file of our own, in a folder we own, is taken with
// LinkPolicy::Refuse: a symbolic link there (on Windows any reparse point) is refused as not a
// regular file without being followed, so that a planted link neither locks a file elsewhere nor,
// dangling, creates one.
//
// A held lock is owned by one object; move it between threads freely, do not share it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "core/file.hpp"
#include "core/result.hpp"
#include "platform/os_error.hpp"

namespace telvo::platform {

struct FileLockError {
  enum class Kind { Busy, Io, NotRegular };
  Kind kind = Kind::Io;
  OsError os;  // the failing call's error; for Busy, the "would block" error
};

enum class LockCreate { Yes, No };

class ExclusiveFileLock {
 public:
  // Opens `path` (creating it when missing, unless LockCreate::No) and takes the lock without
  // waiting. Busy when another open file description holds it (another process, or another
  // acquisition in this one); NotRegular for a folder, FIFO, socket or device, and with
  // LinkPolicy::Refuse for a link as the last component.
  static Result<ExclusiveFileLock, FileLockError> acquire(const std::filesystem::path& path,
                                                          LockCreate create = LockCreate::Yes,
                                                          core::LinkPolicy links = core::LinkPolicy::Follow);

  ExclusiveFileLock(ExclusiveFileLock&& other) noexcept = default;
  ExclusiveFileLock& operator=(ExclusiveFileLock&& other) noexcept = default;
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
  ~ExclusiveFileLock() = default;  // closes the file, which releases the lock

 private:
  explicit ExclusiveFileLock(std::shared_ptr<void> held) : held_(std::move(held)) {}
  std::shared_ptr<void> held_;  // the open lock file: a core::File (Linux), a handle (Windows)
};

// A write lock on the byte at `offset` of an open file, held by its open file description (an
// OFD record lock; on Windows a LockFileEx lock of the file's handle): Busy when another
// description holds it, in this process or another. Closing the file releases it too.
Result<void, FileLockError> try_lock_byte(const core::File& file, std::uint64_t offset);
Result<void, OsError> unlock_byte(const core::File& file, std::uint64_t offset);

}  // namespace telvo::platform
