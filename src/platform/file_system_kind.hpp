// Whether a folder lies on a file system where nobody can make a file: a system file system that
// shows the kernel's own entries (sysfs, procfs: even root is refused) or one mounted read-only.
// A start-up line then tells the user to choose another folder instead of making it writable.
// Linux stand-in: statfs's f_type and statvfs's ST_RDONLY; on Windows always false (a folder there
// is made writable by its permissions).
//
// Any thread.
#pragma once

#include <filesystem>

namespace telvo::platform {

bool on_file_system_nobody_writes(const std::filesystem::path& folder);

}  // namespace telvo::platform
