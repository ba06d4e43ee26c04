// The Unity lock file on Linux: flock and record locks, and /proc for the holder.
#include "platform/unity_lockfile.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "core/file.hpp"
#include "core/fs.hpp"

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

constexpr std::uint64_t kMaxFdInfoBytes = 64 * 1024;

// An fdinfo text lists a write lock held by its open file description ("lock:\t1: FLOCK
// ADVISORY  WRITE ..."; a waiting request, marked "->", is not held).
bool fdinfo_lists_write_lock(std::string_view fdinfo) {
  while (!fdinfo.empty()) {
    const std::size_t end = fdinfo.find('\n');
    const std::string_view line = fdinfo.substr(0, end);
    fdinfo = end == std::string_view::npos ? std::string_view() : fdinfo.substr(end + 1);
    if (!line.starts_with("lock:") || line.find("->") != std::string_view::npos) continue;
    if (line.find(" WRITE ") != std::string_view::npos) return true;
  }
  return false;
}

bool same_file(const core::FileStatus& a, const core::FileStatus& b) {
  return a.device == b.device && a.inode == b.inode;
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

bool process_holds_unity_lockfile(std::uint32_t pid, const std::filesystem::path& lockfile) {
  if (pid == 0) return false;
  auto target = core::link_status(lockfile);
  if (!target || target->type != core::EntryType::File) return false;
  const std::filesystem::path proc = std::filesystem::path("/proc") / std::to_string(pid);
  auto descriptors = core::list_directory(proc / "fd");
  if (!descriptors) return false;
  for (const core::DirectoryEntry& fd : *descriptors) {
    // The descriptor's link leads to the open file itself, whatever its name is now.
    auto opened = core::file_status(proc / "fd" / fd.name);
    if (!opened || opened->type != core::EntryType::File || !same_file(*opened, *target)) continue;
    auto info = core::read_file(proc / "fdinfo" / fd.name, kMaxFdInfoBytes, core::LinkPolicy::Refuse);
    if (info && fdinfo_lists_write_lock(*info)) return true;
  }
  return false;
}

}  // namespace telvo::platform
