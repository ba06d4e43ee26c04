// Reading of ZIP archives over libzip, shaped to what the ZIP intake needs: the entries' raw name
// bytes, encryption, Unix mode and declared size without decompressing, and a reader of each
// entry's content. Deflate64 entries (method 9), which libzip does not decode, are read raw and
// inflated by our own decoder with the CRC-32 and size checked at their end.
//
// Errors tell a malformed archive or entry (ZipErrc::Malformed) from every other failure (an
// unsupported method, an I/O error). One archive object per thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/file.hpp"
#include "core/result.hpp"

struct zip;

namespace telvo::formats {

enum class ZipErrc { Malformed, Other };

struct ZipError {
  ZipErrc kind = ZipErrc::Other;
  int libzip_code = 0;  // ZIP_ER_*, 0 for our own checks
  std::string message;
};

// "zip_invalid" for a malformed archive or entry, "zip_unsupported" for every other error.
std::string_view zip_error_code(const ZipError& error);

struct ZipEntryInfo {
  std::string raw_name;  // as stored in the central directory
  bool encrypted = false;
  std::optional<std::uint32_t> unix_mode;  // when the entry was made on a Unix system
  std::uint64_t declared_size = 0;
  std::uint16_t method = 0;
};

class ZipEntryReader {
 public:
  virtual ~ZipEntryReader() = default;
  // Up to out.size() bytes of content; 0 at the end. A data error (bad stream, CRC) is Malformed.
  virtual Result<std::size_t, ZipError> read(std::span<std::uint8_t> out) = 0;
};

class ZipArchive {
 public:
  // Reads the archive through `file` (opened for reading), which it keeps open until destroyed.
  static Result<ZipArchive, ZipError> open(core::File file);
  ~ZipArchive();
  ZipArchive(ZipArchive&& other) noexcept;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  std::uint64_t entry_count() const;
  Result<ZipEntryInfo, ZipError> entry(std::uint64_t index) const;
  // A reader of the decompressed content, without a password.
  Result<std::unique_ptr<ZipEntryReader>, ZipError> open_entry(std::uint64_t index);

 private:
  explicit ZipArchive(zip* archive) : archive_(archive) {}
  zip* archive_ = nullptr;
};

}  // namespace telvo::formats
