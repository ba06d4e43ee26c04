// Files that are not regular files, made where a test expects the system to refuse them at once:
// a FIFO (opening it blocking would wait for a writer for ever), a bound Unix socket, and a
// symbolic link to the character device /dev/null.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace telvo::testing {

enum class SpecialFile { Fifo, Socket, DeviceLink };

inline const std::vector<SpecialFile>& all_special_files() {
  static const std::vector<SpecialFile> kinds = {SpecialFile::Fifo, SpecialFile::Socket,
                                                 SpecialFile::DeviceLink};
  return kinds;
}

std::string special_file_name(SpecialFile kind);

// Makes one at `path` (its folder must exist); throws on failure.
void make_special_file(const std::filesystem::path& path, SpecialFile kind);

}  // namespace telvo::testing
