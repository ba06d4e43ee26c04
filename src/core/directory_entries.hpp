// Plain look-ups of the file system for stores that keep one file per document: the names in a
// folder, and the size and last-write time of a file.
//
// No shared state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace telvo::core {

// The names of the folder's entries as raw bytes, in the order the folder gives them, without
// "." and "..". A missing folder is the not-found error (is_not_found()).
Result<std::vector<std::string>, IoError> list_directory_names(const std::filesystem::path& folder);

struct FileFacts {
  std::uint64_t size = 0;
  // Last write, as the file system keeps it: seconds and nanoseconds since 1970-01-01 UTC.
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
};

// The facts of what is at `path`, links followed.
Result<FileFacts, IoError> file_facts(const std::filesystem::path& path);

}  // namespace telvo::core
