#include "platform/unity_lockfile.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file.hpp"

namespace telvo::platform {
namespace {

// Another description holds a record lock on any byte of the file.
bool record_lock_conflicts(int fd) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;  // the whole file
  range.l_pid = 0;
  if (::fcntl(fd, F_OFD_GETLK, &range) != 0) return true;
  return range.l_type != F_UNLCK;
}

// Takes the flock of the open lock file without waiting; false when another holder has it.
bool take_flock(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// Opens the lock file and takes its flock; none when it is held or cannot be opened.
core::File open_and_lock(const std::filesystem::path& lockfile, bool& held) {
  held = true;
  core::File file(::open(lockfile.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file.is_open()) return {};
  if (!take_flock(file.descriptor()) || record_lock_conflicts(file.descriptor())) return {};
  held = false;
  return file;
}

}  // namespace

UnityLockState probe_unity_lockfile(const std::filesystem::path& lockfile) {
  struct stat st {};
  if (::lstat(lockfile.c_str(), &st) != 0) return UnityLockState::Missing;
  bool held = true;
  core::File file = open_and_lock(lockfile, held);
  return held ? UnityLockState::Held : UnityLockState::Free;
}

void remove_unheld_unity_lockfile(const std::filesystem::path& lockfile) {
  bool held = true;
  core::File file = open_and_lock(lockfile, held);
  if (held) return;
  // Still the file we locked: the name was not replaced since the open.
  struct stat by_name {};
  struct stat by_handle {};
  if (::lstat(lockfile.c_str(), &by_name) != 0 || ::fstat(file.descriptor(), &by_handle) != 0) return;
  if (by_name.st_dev != by_handle.st_dev || by_name.st_ino != by_handle.st_ino) return;
  (void)::unlink(lockfile.c_str());
}

}  // namespace telvo::platform
