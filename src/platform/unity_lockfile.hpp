// Whether a Unity editor holds a project: the editor keeps `Temp/UnityLockfile` open and locked
// while the project is open. On Linux the lock is a BSD `flock` or a POSIX record (fcntl) lock on
// the file; either one held by another open file description means the project is open.
//
// A leftover lock file of an editor that has exited is removed only while this process holds the
// file's `flock` itself, so an editor that starts meanwhile never loses its lock file's name.
//
// Which process holds the lock is read from /proc: a descriptor of the process that is the lock
// file itself and whose open file description carries a write lock (listed in its fdinfo). An
// editor whose process id was reused since it wrote its handshake holds no such descriptor.
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>

namespace telvo::platform {

enum class UnityLockState {
  Missing,  // no lock file (or its metadata cannot be read)
  Free,     // a lock file nobody holds
  Held,     // another holder keeps it locked, or it cannot be opened
};

// "<project_root>/Temp/UnityLockfile".
std::filesystem::path unity_lockfile_of(const std::filesystem::path& project_root);

// The state of the lock file at `lockfile` (a path ending in "Temp/UnityLockfile"). A last
// component that is a link is not followed: it cannot be opened, which counts as held.
UnityLockState probe_unity_lockfile(const std::filesystem::path& lockfile);

// Deletes the lock file when nobody holds it, while holding its `flock`; every failure (also a
// missing file) is ignored. A held lock file stays.
void remove_unheld_unity_lockfile(const std::filesystem::path& lockfile);

// Whether process `pid` itself holds a write lock (flock, OFD or record lock) on `lockfile` through
// one of its descriptors. False when the lock file is missing, a link or not a regular file, and
// when the process's descriptors cannot be read (it ended, or belongs to another user).
bool process_holds_unity_lockfile(std::uint32_t pid, const std::filesystem::path& lockfile);

}  // namespace telvo::platform
