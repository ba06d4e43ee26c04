// Fuzz target for ZIP reading (libzip, and our Deflate64 decoder for method 9) under the
// extraction rules: any bytes open as an archive or fail; a planned extraction never yields more
// than its byte limit, a file entry that streams to its end yields exactly its declared size, and
// every planned member path is already in its normal form; reading ahead on a helper thread gives
// the bytes and the first failure of the read in series.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "core/file.hpp"
#include "formats/zip_archive.hpp"
#include "formats/zip_entry_names.hpp"
#include "formats/zip_extraction.hpp"
#include "formats/zip_read_ahead.hpp"

namespace {

// The bytes as an open file that the archive reader can own.
telvo::core::File memory_file(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("fuzz-zip", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
  return telvo::core::File(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvo::formats;
  auto archive = ZipArchive::open(memory_file(data, size));
  if (!archive) return 0;
  ZipExtractionLimits limits;
  limits.max_entries = 256;
  limits.max_total_bytes = std::uint64_t{4} << 20;
  std::vector<std::uint8_t> buffer(1 << 16);
  auto planned = plan_zip_extraction(*archive, limits, nullptr);
  if (planned) {
    std::uint64_t written = 0;
    std::string first_failure;
    std::uint64_t bytes_before_failure = 0;
    for (const PlannedZipEntry& entry : *planned) {
      if (normalize_zip_entry_name(entry.member_path) != entry.member_path) std::abort();
      if (entry.is_directory) continue;
      std::uint64_t got = 0;
      auto streamed = stream_zip_entry(*archive, entry, limits, written, buffer, nullptr,
                                       [&](std::span<const std::uint8_t> piece) -> telvo::Result<void, std::string> {
                                         got += piece.size();
                                         return {};
                                       });
      if (written > limits.max_total_bytes) std::abort();
      if (streamed && got != entry.declared_size) std::abort();
      if (!streamed && first_failure.empty()) {
        first_failure = streamed.error();
        bytes_before_failure = written;
      }
    }
    std::string ahead_failure;
    std::uint64_t ahead_bytes = 0;
    {
      ZipReadAhead pieces(*archive, *planned, limits);
      for (const PlannedZipEntry& entry : *planned) {
        if (entry.is_directory) continue;
        while (ahead_failure.empty()) {
          auto piece = pieces.next();
          if (!piece) {
            ahead_failure = piece.error();
          } else {
            ahead_bytes = piece->written;
            if (piece->bytes.empty()) break;
          }
        }
        if (!ahead_failure.empty()) break;
      }
    }
    if (ahead_failure != first_failure) std::abort();
    if (first_failure.empty() ? ahead_bytes != written : ahead_bytes > bytes_before_failure) std::abort();
  }
  // Every entry's reader, as far as a small budget goes, whatever the plan said.
  const std::uint64_t count = archive->entry_count();
  for (std::uint64_t i = 0; i < count && i < 64; ++i) {
    if (!archive->entry(i)) continue;
    auto reader = archive->open_entry(i);
    if (!reader) continue;
    std::size_t total = 0;
    while (total < (std::size_t{1} << 20)) {
      auto got = (*reader)->read(buffer);
      if (!got || *got == 0) break;
      total += *got;
    }
  }
  return 0;
}
