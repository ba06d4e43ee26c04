#include "formats/zip_archive.hpp"

#include <zip.h>
#include <zlib.h>

#include <utility>

#include "formats/deflate64.hpp"

namespace telvo::formats {
namespace {

bool is_malformation(int code) {
  switch (code) {
    case ZIP_ER_INCONS:
    case ZIP_ER_NOZIP:
    case ZIP_ER_CRC:
    case ZIP_ER_ZLIB:
    case ZIP_ER_EOF:
    case ZIP_ER_COMPRESSED_DATA:
      return true;
    default:
      return false;
  }
}

ZipError from_libzip(zip_error_t* error) {
  const int code = zip_error_code_zip(error);
  return ZipError{is_malformation(code) ? ZipErrc::Malformed : ZipErrc::Other, code,
                  zip_error_strerror(error)};
}

ZipError from_code(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  ZipError out = from_libzip(&error);
  zip_error_fini(&error);
  return out;
}

class LibzipReader final : public ZipEntryReader {
 public:
  explicit LibzipReader(zip_file_t* file) : file_(file) {}
  ~LibzipReader() override { zip_fclose(file_); }
  Result<std::size_t, ZipError> read(std::span<std::uint8_t> out) override {
    const zip_int64_t got = zip_fread(file_, out.data(), out.size());
    if (got < 0) return unexpected(from_libzip(zip_file_get_error(file_)));
    return static_cast<std::size_t>(got);
  }

 private:
  zip_file_t* file_;
};

// Raw compressed bytes through the Deflate64 decoder, CRC-32 and size checked at the end.
class Deflate64Reader final : public ZipEntryReader {
 public:
  Deflate64Reader(zip_file_t* raw, std::uint32_t crc, std::uint64_t size)
      : raw_(raw),
        expected_crc_(crc),
        expected_size_(size),
        inflater_([this](std::span<std::uint8_t> into) -> Result<std::size_t, std::string> {
          const zip_int64_t got = zip_fread(raw_, into.data(), into.size());
          if (got < 0) {
            source_error_ = from_libzip(zip_file_get_error(raw_));
            return unexpected(source_error_.message);
          }
          return static_cast<std::size_t>(got);
        }) {}
  ~Deflate64Reader() override { zip_fclose(raw_); }

  Result<std::size_t, ZipError> read(std::span<std::uint8_t> out) override {
    if (out.empty()) return std::size_t{0};
    auto got = inflater_.read(out);
    if (!got) {
      if (got.error().kind == InflateErrc::SourceFailed) return unexpected(source_error_);
      return unexpected(ZipError{ZipErrc::Malformed, 0, "deflate64: " + got.error().message});
    }
    crc_ = crc32_z(crc_, out.data(), *got);
    if (*got == 0 && (crc_ != expected_crc_ || inflater_.total_out() != expected_size_)) {
      return unexpected(ZipError{ZipErrc::Malformed, ZIP_ER_CRC, "deflate64: CRC or size mismatch"});
    }
    return *got;
  }

 private:
  zip_file_t* raw_;
  std::uint32_t expected_crc_;
  std::uint64_t expected_size_;
  ZipError source_error_;
  uLong crc_ = crc32_z(0, nullptr, 0);
  Deflate64Inflater inflater_;
};

}  // namespace

std::string_view zip_error_code(const ZipError& error) {
  return error.kind == ZipErrc::Malformed ? "zip_invalid" : "zip_unsupported";
}

Result<ZipArchive, ZipError> ZipArchive::open(core::File file) {
  int code = 0;
  zip_t* archive = zip_fdopen(file.descriptor(), ZIP_RDONLY, &code);
  if (archive == nullptr) return unexpected(from_code(code));
  (void)file.release();  // the archive closes it
  return ZipArchive(archive);
}

ZipArchive::~ZipArchive() {
  if (archive_ != nullptr) zip_discard(archive_);
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}

std::uint64_t ZipArchive::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

Result<ZipEntryInfo, ZipError> ZipArchive::entry(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, index, ZIP_FL_ENC_RAW, &st) != 0) {
    return unexpected(from_libzip(zip_get_error(archive_)));
  }
  const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
  if (name == nullptr) return unexpected(from_libzip(zip_get_error(archive_)));
  ZipEntryInfo info;
  info.raw_name = name;
  info.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE;
  info.declared_size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
  info.method = (st.valid & ZIP_STAT_COMP_METHOD) != 0 ? st.comp_method : 0;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_, index, 0, &opsys, &attributes) != 0) {
    return unexpected(from_libzip(zip_get_error(archive_)));
  }
  if (opsys == ZIP_OPSYS_UNIX) info.unix_mode = attributes >> 16;
  return info;
}

Result<std::unique_ptr<ZipEntryReader>, ZipError> ZipArchive::open_entry(std::uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, index, 0, &st) != 0) {
    return unexpected(from_libzip(zip_get_error(archive_)));
  }
  if ((st.valid & ZIP_STAT_COMP_METHOD) != 0 && st.comp_method == ZIP_CM_DEFLATE64) {
    zip_file_t* raw = zip_fopen_index(archive_, index, ZIP_FL_COMPRESSED);
    if (raw == nullptr) return unexpected(from_libzip(zip_get_error(archive_)));
    return std::unique_ptr<ZipEntryReader>(std::make_unique<Deflate64Reader>(raw, st.crc, st.size));
  }
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (file == nullptr) return unexpected(from_libzip(zip_get_error(archive_)));
  return std::unique_ptr<ZipEntryReader>(std::make_unique<LibzipReader>(file));
}

}  // namespace telvo::formats
