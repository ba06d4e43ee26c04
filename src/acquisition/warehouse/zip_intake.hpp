// The ZIP intake: expands one stored ZIP archive copy into "expanded/{copy id}" of its warehouse
// item, so that every file of the archive becomes a member copy of its own in the library
// database. Every entry name is checked before anything is written (no escape, no links or
// special files, nothing Windows would misread, no collisions ignoring case), the entry count and
// sizes are bounded, an existing expansion that was changed on disk is left alone, and the new
// expansion is built in a temporary directory and swapped in, the previous one kept aside until
// the members are recorded.
//
// Callers: the delivery of library downloads and the copy into the warehouse, each keeping other
// writers away from the entry folder meanwhile. Runs on the caller's thread; every outcome comes
// back as an ExpansionReport.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/records/expansion_report.hpp"
#include "bdl_store/warehouse_values.hpp"
#include "core/result.hpp"

namespace telvo::bdl_store {
class BdlStore;
}

namespace telvo::acquisition {

using CancelCheck = std::function<bool()>;
// (files written so far, bytes written so far) of the running expansion.
using ExpansionProgress = std::function<void(std::uint64_t, std::uint64_t)>;

ExpansionReport expand_archive_copy(bdl_store::BdlStore& store, const std::filesystem::path& root,
                                    const bdl_store::ArtifactCopy& copy, std::string_view now,
                                    const CancelCheck& is_cancelled,
                                    const ExpansionProgress& on_progress);

// A directory to remove on release, only while it is a real directory inside `root` (canonical).
class ExpansionDirGuard {
 public:
  ExpansionDirGuard(std::filesystem::path path, std::filesystem::path root)
      : path_(std::move(path)), root_(std::move(root)) {}
  ~ExpansionDirGuard() { release(); }
  ExpansionDirGuard(const ExpansionDirGuard&) = delete;
  ExpansionDirGuard& operator=(const ExpansionDirGuard&) = delete;
  void release();  // drop_expansion_dir_guard: removes the tree, then does nothing more
  void keep() { armed_ = false; }

 private:
  std::filesystem::path path_;
  std::filesystem::path root_;
  bool armed_ = true;
};

// Failure codes of the helpers below: "expansion_io_failed", "expansion_content_changed",
// "cancelled".
Result<void, std::string> collect_expansion_files(const std::filesystem::path& directory,
                                                  std::vector<std::filesystem::path>& files);
// "sha256:" + 64 lower-case hex digits, read in 1 MiB pieces with `is_cancelled` polled first.
Result<std::string, std::string> digest_file_cancellable(const std::filesystem::path& path,
                                                         const CancelCheck& is_cancelled);
// True when the digest cannot be computed (I/O failure, cancellation) or differs from `expected`.
bool file_digest_differs(const std::filesystem::path& path, const CancelCheck& is_cancelled,
                         std::string_view expected);

}  // namespace telvo::acquisition
