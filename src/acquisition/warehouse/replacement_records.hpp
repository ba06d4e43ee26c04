// The record of the replacements under way in a warehouse, so that the start-up recovery
// (leftover_recovery.hpp) looks only into the item folders where a killed process may have left a
// staging, backup, expansion or import name, instead of into every item of the library.
//
// A library delivery, a ZIP expansion and an import begin a record naming their item folder before
// the first such name exists there (when `begin` returns, the record and its folder entry are on
// the disk), and finish it when they end with none of their names left. A record that is never
// finished (the process was killed, or a backup stays for an inspection) is found by the next start.
//
// On disk: "{warehouse root}/.telvo-replacements/" holds one file per record, named by its time of
// creation in nanoseconds (lower-case hexadecimal), whose content is the item folder's name, and
// the file "walked" once every item folder has been looked at: a warehouse written before records
// were kept may hold leftovers that no record names.
//
// Threads: any thread may begin and finish records; the records of one process never share a name.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace telvo::acquisition {

class ReplacementRecord {
 public:
  // Records that `item_folder`, a folder directly below `warehouse_root`, is about to hold names
  // that a recovery may have to look at.
  static Result<ReplacementRecord, core::IoError> begin(const std::filesystem::path& warehouse_root,
                                                        std::string_view item_folder);

  ReplacementRecord(ReplacementRecord&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ReplacementRecord& operator=(ReplacementRecord&& other) noexcept {
    path_ = std::exchange(other.path_, {});
    return *this;
  }
  // Leaves the record in place: only `finish` removes it.
  ~ReplacementRecord() = default;

  // Removes the record when none of `names` is there any more. The folders that held them are
  // flushed first, so that after a power cut no name can be back while its record is gone. A record
  // with a name still present (or one that cannot be looked at) stays for the next start.
  void finish(std::span<const std::filesystem::path> names);

 private:
  explicit ReplacementRecord(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The records as the start-up recovery reads them.
struct ReplacementRecords {
  // Every item folder was looked at once since records are kept.
  bool walked = false;
  // The records of each item folder, by the folder's name.
  std::map<std::string, std::vector<std::filesystem::path>> folders;
  // Records that name no item folder (one cut off while it was written, before its replacement
  // began, or damaged): only a look at every item folder is sure to find what they were for.
  std::vector<std::filesystem::path> unreadable;
};

// The records of the warehouse whose canonical root is `root`; none, and not walked, when its
// records folder is missing or is no real folder.
ReplacementRecords read_replacement_records(const std::filesystem::path& root);

// Notes, flushed to the disk, that every item folder has been looked at; best effort (without the
// note the next start looks at every folder again).
void mark_item_folders_walked(const std::filesystem::path& root);

// The folder that holds the records of the warehouse at `warehouse_root`.
std::filesystem::path replacement_records_folder(const std::filesystem::path& warehouse_root);

// The name of the folder directly below `canonical_root` that holds `canonical_path`; none when
// the path is not below the root.
std::optional<std::string> item_folder_of(const std::filesystem::path& canonical_root,
                                          const std::filesystem::path& canonical_path);

}  // namespace telvo::acquisition
