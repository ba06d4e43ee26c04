// Publishing a complete file under its final name through a temporary file of the caller's
// naming beside it, for the stores whose documents must never be seen half written:
//   - create-once: the temporary file is created as a new file, written and flushed, then hard
//     linked under the final name, which fails when that name exists; a stored file is never
//     replaced, whatever another writer does at the same time;
//   - replace: the same temporary file, then renamed over the final name.
// Either way the folder is flushed after the link or rename, so that a file reported as stored
// survives a power cut, and a temporary file this code created is removed on every failure
// after its creation. An existing temporary file fails the write with EEXIST: it belongs to a
// writer still at work (or to a crash, which the owner's start-up sweep clears).
//
// No shared state; any thread. File systems without hard links (link fails with EPERM or
// ENOTSUP) fail create-once writes: there is no rename fallback, which would lose create-once.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace telvo::core {

struct PublishedFile {
  std::filesystem::path target;
  // Set when the temporary file could not be removed after the link: the file is stored all the
  // same, and the caller reports the leftover.
  std::optional<IoError> temporary_left;
};

// Create-once: the target's folder and its missing parents are created (each flushed into the
// folder above it); `contents` goes to the
// new file `temporary` (in the same folder), which is then linked as `target` (EEXIST when the
// target exists) and removed. Failures: the folder creation, the temporary file (EEXIST when it
// exists), the link (the temporary file is removed), the folder flush.
Result<PublishedFile, IoError> create_file_once(const std::filesystem::path& temporary,
                                                const std::filesystem::path& target,
                                                std::string_view contents);

// One file of a create-once group: its temporary and final names (both in the group's folder)
// and its contents.
struct NewFileOnce {
  std::filesystem::path temporary;
  std::filesystem::path target;
  std::string_view contents;
};

// Create-once of several files in one folder as one group: each file is published as by
// create_file_once and gets its own outcome, in the order given (one file's failure leaves the
// others alone), but the temporary files are all written before they are flushed one after
// another, and the folder is flushed once after the last link. A failure of that last flush
// fails every file linked before it (which stays stored, as with create_file_once).
std::vector<Result<PublishedFile, IoError>> create_files_once(const std::filesystem::path& folder,
                                                              std::span<const NewFileOnce> files);

// Replace: as create_file_once up to the flushed temporary file, which is then renamed over
// `target`; the temporary file is removed when the rename fails.
Result<void, IoError> replace_file_through_new_temporary(const std::filesystem::path& temporary,
                                                         const std::filesystem::path& target,
                                                         std::string_view contents);

}  // namespace telvo::core
