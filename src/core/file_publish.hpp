// The one writer of durable files (write_durable_file) and the named forms the stores use. Every
// file the program stores for later goes one way, with few variations, each an option below:
//   1. the target's folder is made when missing, each folder made flushed into the one above;
//   2. the temporary is claimed: a fresh name beside the target, or the caller's name, made new
//      (create-exclusive); with TemporaryClaim::Renew a regular file already at the caller's name
//      (a leftover, or a second name planted to have the write go into another file) is removed
//      as a name first, never written through; with TemporaryClaim::Exclusive it fails the write
//      with EEXIST (it belongs to a writer still at work, or to a crash the owner's sweep clears);
//   3. the bytes are written and flushed to the disk;
//   4. the temporary is published: renamed over the target (replace), or hard linked as the
//      target and removed (create-once: EEXIST when the target exists, whatever another writer
//      does at the same time), or left where it is, the caller's own protocol publishing it later;
//   5. the folder is flushed after a rename or a link, so that the name is on the disk too.
// A temporary this code created is removed on every failure after its creation. Failures keep
// the system's kind and codes and name the step and the path: "flush /data/.a.tmp-1-2:
// Input/output error".
//
// No shared state; any thread. File systems without hard links (link fails with EPERM or
// ENOTSUP) fail create-once writes: there is no rename fallback, which would lose create-once.
#pragma once

#include <cstdint>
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

enum class TemporaryClaim { Renew, Exclusive };
enum class Publication { Replace, CreateOnce, KeepTemporary };

struct DurableFile {
  std::filesystem::path target;
  std::string_view contents;
  // The temporary's name (in the target's folder); none: a fresh name ".<name>.tmp-<pid>-<n>".
  // With Publication::KeepTemporary the file is written at `target` itself and this is unused.
  std::optional<std::filesystem::path> temporary;
  TemporaryClaim claim = TemporaryClaim::Exclusive;
  Publication publication = Publication::Replace;
  bool make_folder = false;  // step 1
  std::uint32_t permissions = 0644;
};

// Steps 1 to 5 for one file. `temporary_left` of the answer as for create_file_once.
Result<PublishedFile, IoError> write_durable_file(const DurableFile& file);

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
