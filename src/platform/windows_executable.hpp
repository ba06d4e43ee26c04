// Whether a file is a Windows program, as the tool and Steam detections judge it: a regular file
// (not a folder, not a link) of at least 64 bytes whose first two bytes are "MZ".
//
// Pure read; any thread.
#pragma once

#include <filesystem>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace telvo::platform {

// False for a folder, a link, a device, a file under 64 bytes or one not beginning "MZ"; the
// not-found error when nothing is there; other errors (access denied, a file that ends before
// two bytes could be read) as they come.
Result<bool, core::IoError> is_windows_executable(const std::filesystem::path& path);

}  // namespace telvo::platform
