// Whether a Unity editor holds a project: the editor keeps `Temp/UnityLockfile` open and locked
// while the project is open. On Linux the lock is a BSD `flock` or a POSIX record (fcntl) lock on
// the file; either one held by another open file description means the project is open.
//
// A leftover lock file of an editor that has exited is removed only while this process holds the
// file's `flock` itself, so an editor that starts meanwhile never loses its lock file's name.
//
// Stateless; any thread.
#pragma once

#include <filesystem>

namespace telvo::platform {

enum class UnityLockState {
  Missing,  // no lock file (or its metadata cannot be read)
  Free,     // a lock file nobody holds
  Held,     // another holder keeps it locked, or it cannot be opened
};

// The state of the lock file at `lockfile` (a path ending in "Temp/UnityLockfile"). A last
// component that is a link is not followed: it cannot be opened, which counts as held.
UnityLockState probe_unity_lockfile(const std::filesystem::path& lockfile);

// Deletes the lock file when nobody holds it, while holding its `flock`; every failure (also a
// missing file) is ignored. A held lock file stays.
void remove_unheld_unity_lockfile(const std::filesystem::path& lockfile);

}  // namespace telvo::platform
