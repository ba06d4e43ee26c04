// Inflates the planned file entries of a ZIP archive on a helper thread, a few pieces ahead of
// the caller, who takes the pieces in order: the caller hashes and writes one piece while the
// next ones are inflated. Each piece passes the checks of ZipEntryStream; the first failure ends
// the sequence after the pieces read before it, so the caller meets results in the order a
// single-threaded read would give them.
//
// Threads: one caller thread uses the object; the helper owns the archive from construction
// until destruction (which stops and joins it). When no thread can be started, the caller's
// next() reads the pieces itself. No cancellation polling of its own: the caller polls before
// each next().
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "formats/zip_extraction.hpp"

namespace telvo::formats {

class ZipReadAhead {
 public:
  struct Piece {
    std::size_t entry = 0;                 // position in `planned`
    std::span<const std::uint8_t> bytes;   // empty: the entry ended, its size checked
    std::uint64_t written = 0;             // the extraction's running byte total after this piece
  };

  // Reads the file entries of `planned` (directories are skipped), in order. `written` starts
  // the running total as stream_zip_entry counts it.
  ZipReadAhead(ZipArchive& archive, std::span<const PlannedZipEntry> planned,
               const ZipExtractionLimits& limits, std::uint64_t written = 0);
  ~ZipReadAhead();
  ZipReadAhead(const ZipReadAhead&) = delete;
  ZipReadAhead& operator=(const ZipReadAhead&) = delete;

  // The next piece: each file entry's data pieces, then its empty closing piece. The bytes stay
  // valid until the next call. After an error or the last closing piece, nothing more comes.
  Result<Piece, std::string> next();

 private:
  struct Slot {
    std::vector<std::uint8_t> buffer;
    Piece piece;
    std::optional<std::string> error;
  };
  bool fill(Slot& slot);  // false once the sequence ended (an error or the last entry)
  void produce();

  ZipArchive& archive_;
  std::span<const PlannedZipEntry> planned_;
  const ZipExtractionLimits limits_;
  std::uint64_t written_;
  std::size_t entry_ = 0;
  std::optional<ZipEntryStream> stream_;

  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable filled_;
  std::condition_variable freed_;
  std::uint64_t produced_ = 0;  // slots filled so far
  std::uint64_t taken_ = 0;     // slots handed to the caller so far
  std::uint64_t released_ = 0;  // slots the caller gave back (all taken but the one it holds)
  bool finished_ = false;       // the last slot was filled
  bool stop_ = false;
  std::thread helper_;
};

}  // namespace telvo::formats
