// Exclusive, fail-at-once locks on a lock file (the store lock beside the task database, the
// maintenance lock of the backup area), and one-byte record locks on an open file (the project
// mutation lock).
//
// The lock is a BSD `flock` on a descriptor opened with O_CLOEXEC: child processes never inherit
// it, so a child that outlives this process cannot keep the store locked, and closing another
// descriptor of the same file does not drop it (as POSIX record locks would). The file is created
// when missing, never truncated, never written. A process that dies loses its lock; the file
// stays behind without effect. The lock belongs to the file, not to the name it was reached by,
// so a data file can be locked itself (every link to it sees the lock). Anything but a regular
// file is refused, and opened without blocking, so a FIFO in its place never hangs the caller.
//
// A held lock is owned by one object; move it between threads freely, do not share it.
#pragma once

#include <cstdint>
#include <filesystem>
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
  // acquisition in this one); NotRegular for a folder, FIFO, socket or device.
  static Result<ExclusiveFileLock, FileLockError> acquire(const std::filesystem::path& path,
                                                          LockCreate create = LockCreate::Yes);

  ExclusiveFileLock(ExclusiveFileLock&& other) noexcept = default;
  ExclusiveFileLock& operator=(ExclusiveFileLock&& other) noexcept = default;
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
  ~ExclusiveFileLock() = default;  // closes the file, which releases the lock

 private:
  explicit ExclusiveFileLock(core::File file) : file_(std::move(file)) {}
  core::File file_;
};

// A write lock on the byte at `offset` of an open file, held by its open file description (an
// OFD record lock): Busy when another description holds it, in this process or another. Closing
// the file releases it too.
Result<void, FileLockError> try_lock_byte(const core::File& file, std::uint64_t offset);
Result<void, OsError> unlock_byte(const core::File& file, std::uint64_t offset);

}  // namespace telvo::platform
