#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace telvo::platform {

namespace {

FileLockError not_regular(const std::filesystem::path& path) {
  return FileLockError{FileLockError::Kind::NotRegular, OsError{0, path.string() + " is not a regular file"}};
}

}  // namespace

namespace {

// One try: the file opened (created when missing) and locked.
Result<core::File, FileLockError> open_and_lock(const std::filesystem::path& path, LockCreate create,
                                                core::LinkPolicy links, struct stat& st) {
  // Read-only is enough for flock; O_NONBLOCK keeps a FIFO from blocking the open. O_NOFOLLOW
  // fails a last link with ELOOP, dangling or not, before anything is created.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (create == LockCreate::Yes) flags |= O_CREAT;
  if (links == core::LinkPolicy::Refuse) flags |= O_NOFOLLOW;
  core::File file(::open(path.c_str(), flags, 0644));
  if (!file.is_open()) {
    OsError error = OsError::last();
    if (links == core::LinkPolicy::Refuse && error.code == ELOOP) return unexpected(not_regular(path));
    // A folder in the lock file's place (O_CREAT refuses to open one).
    if (error.code == EISDIR) return unexpected(not_regular(path));
    return unexpected(FileLockError{FileLockError::Kind::Io, std::move(error)});
  }
  if (::fstat(file.descriptor(), &st) != 0) {
    return unexpected(FileLockError{FileLockError::Kind::Io, OsError::last()});
  }
  if (!S_ISREG(st.st_mode)) return unexpected(not_regular(path));
  int rc;
  do {
    rc = ::flock(file.descriptor(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    OsError error = OsError::last();
    auto kind = error.code == EWOULDBLOCK ? FileLockError::Kind::Busy : FileLockError::Kind::Io;
    return unexpected(FileLockError{kind, std::move(error)});
  }
  return file;
}

}  // namespace

Result<ExclusiveFileLock, FileLockError> ExclusiveFileLock::acquire(
    const std::filesystem::path& path, LockCreate create, core::LinkPolicy links) {
  // A holder that refuses its start removes a lock file it made while it still holds it: a lock
  // taken on the file in between is on a file no name reaches any more, which a third process
  // would not see. Such a lock is dropped and the name taken again.
  for (int attempt = 0;; ++attempt) {
    struct stat held {};
    TELVO_TRY(core::File file, open_and_lock(path, create, links, held));
    struct stat named {};
    const int looked = links == core::LinkPolicy::Refuse ? ::lstat(path.c_str(), &named) : ::stat(path.c_str(), &named);
    const bool same = looked == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
    if (same || attempt == 8) return ExclusiveFileLock(std::make_shared<core::File>(std::move(file)));
  }
}

namespace {

int set_byte_lock(const core::File& file, std::uint64_t offset, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = 1;
  range.l_pid = 0;  // required by F_OFD_SETLK
  return ::fcntl(file.descriptor(), F_OFD_SETLK, &range);
}

}  // namespace

Result<void, FileLockError> try_lock_byte(const core::File& file, std::uint64_t offset) {
  if (set_byte_lock(file, offset, F_WRLCK) == 0) return {};
  OsError error = OsError::last();
  const bool busy = error.code == EAGAIN || error.code == EACCES;
  return unexpected(FileLockError{busy ? FileLockError::Kind::Busy : FileLockError::Kind::Io, std::move(error)});
}

Result<void, OsError> unlock_byte(const core::File& file, std::uint64_t offset) {
  if (set_byte_lock(file, offset, F_UNLCK) != 0) return unexpected(OsError::last());
  return {};
}

}  // namespace telvo::platform
