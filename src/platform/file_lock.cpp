#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace telvo::platform {

Result<ExclusiveFileLock, FileLockError> ExclusiveFileLock::acquire(
    const std::filesystem::path& path, LockCreate create) {
  // Read-only is enough for flock; O_NONBLOCK keeps a FIFO from blocking the open.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (create == LockCreate::Yes) flags |= O_CREAT;
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return unexpected(FileLockError{FileLockError::Kind::Io, OsError::last()});
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    OsError error = OsError::last();
    ::close(fd);
    return unexpected(FileLockError{FileLockError::Kind::Io, std::move(error)});
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return unexpected(FileLockError{FileLockError::Kind::NotRegular,
                                    OsError{0, path.string() + " is not a regular file"}});
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    OsError error = OsError::last();
    ::close(fd);
    auto kind = error.code == EWOULDBLOCK ? FileLockError::Kind::Busy : FileLockError::Kind::Io;
    return unexpected(FileLockError{kind, std::move(error)});
  }
  return ExclusiveFileLock(fd);
}

ExclusiveFileLock::ExclusiveFileLock(ExclusiveFileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

ExclusiveFileLock& ExclusiveFileLock::operator=(ExclusiveFileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ExclusiveFileLock::~ExclusiveFileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace telvo::platform
