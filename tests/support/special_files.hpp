// Files that are not regular files, made where a test expects the system to refuse them at once:
// on Linux a FIFO (opening it blocking would wait for a writer for ever), a bound Unix socket, and
// a symbolic link to the character device /dev/null; on Windows a symbolic link to the NUL device,
// where links can be made (special_files_posix.cpp, special_files_win32.cpp).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace telvo::testing {

enum class SpecialFile { Fifo, Socket, DeviceLink };

// The kinds this system has.
const std::vector<SpecialFile>& all_special_files();

std::string special_file_name(SpecialFile kind);

// Makes one at `path` (its folder must exist); throws on failure.
void make_special_file(const std::filesystem::path& path, SpecialFile kind);

}  // namespace telvo::testing
