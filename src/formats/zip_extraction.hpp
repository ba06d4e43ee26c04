// The rules every extraction of a ZIP archive follows, whoever extracts it (the warehouse's ZIP
// intake, the installation of VPM package archives): a planning pass that reads only the central
// directory and refuses an archive before anything is written (too many entries, a declared total
// over the limit, encrypted entries, links and special files, unsafe names, two names that are one
// file ignoring case, a file that is also another entry's folder), and a streaming read of each
// planned file that checks the bytes actually inflated against the declared size and the whole
// extraction's running total against the limit, so an archive cannot write more than it declares.
//
// Failure codes (texts): "zip_invalid", "zip_unsupported", "zip_encrypted", "zip_unsafe_path",
// "zip_path_collision", "zip_limit_exceeded", "cancelled"; a sink's own code passes through.
// Runs on the caller's thread, over an archive the caller owns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "formats/zip_archive.hpp"

namespace telvo::formats {

struct ZipExtractionLimits {
  std::uint64_t max_entries = 10000;                         // 10,000 is allowed
  std::uint64_t max_total_bytes = std::uint64_t{8} << 30;    // exactly 8 GiB is allowed
};

struct PlannedZipEntry {
  std::string member_path;  // normalised, "/"-separated, no trailing "/"
  std::uint64_t entry_index = 0;
  bool is_directory = false;
  std::uint64_t declared_size = 0;
};

using ZipCancelCheck = std::function<bool()>;

// Every entry checked in central-directory order, without decompressing anything.
Result<std::vector<PlannedZipEntry>, std::string> plan_zip_extraction(const ZipArchive& archive,
                                                                      const ZipExtractionLimits& limits,
                                                                      const ZipCancelCheck& is_cancelled);

// Receives each piece of an entry's content in order; an error ends the read with its code.
using ZipChunkSink = std::function<Result<void, std::string>(std::span<const std::uint8_t>)>;

// One planned file entry read piece by piece with the checks stream_zip_entry makes (running
// total against the limit, bytes against the declared size), each piece into a buffer the caller
// chooses: for a caller that hands pieces to another thread while the next one is inflated. No
// cancellation polling of its own.
class ZipEntryStream {
 public:
  static Result<ZipEntryStream, std::string> open(ZipArchive& archive, const PlannedZipEntry& entry);
  // The next piece into `buffer`, counted into `written` (the running byte total of the whole
  // extraction); 0 at the end of the entry, once its size was found equal to the declared one.
  Result<std::size_t, std::string> next(std::span<std::uint8_t> buffer, const ZipExtractionLimits& limits,
                                        std::uint64_t& written);

 private:
  ZipEntryStream(std::unique_ptr<ZipEntryReader> reader, std::uint64_t declared_size)
      : reader_(std::move(reader)), declared_size_(declared_size) {}
  std::unique_ptr<ZipEntryReader> reader_;
  std::uint64_t declared_size_ = 0;
  std::uint64_t entry_bytes_ = 0;
};

// Reads one planned file entry through `buffer` into `sink`. `written` is the running byte total
// of the whole extraction: each piece is counted into it before the sink sees it.
Result<void, std::string> stream_zip_entry(ZipArchive& archive, const PlannedZipEntry& entry,
                                           const ZipExtractionLimits& limits, std::uint64_t& written,
                                           std::span<std::uint8_t> buffer,
                                           const ZipCancelCheck& is_cancelled, const ZipChunkSink& sink);

}  // namespace telvo::formats
