#include "unity_bridge/package_archive.hpp"

#include <archive.h>

#include <cerrno>
#include <type_traits>

namespace telvo::unity_bridge {

void ArchiveReadCloser::operator()(archive* a) const { archive_read_free(a); }

core::IoError package_archive_error(archive* a, const std::string& what) {
  const char* text = archive_error_string(a);
  return core::IoError::of(core::IoErrc::InvalidData, what + (text != nullptr ? std::string(": ") + text : ""));
}

namespace {

// The path in the system's own characters: UTF-16 on Windows (the _w call), bytes on Linux.
template <typename Char>
int open_archive_file(archive* a, const Char* name, std::size_t block_size) {
  if constexpr (std::is_same_v<Char, wchar_t>) {
    return archive_read_open_filename_w(a, name, block_size);
  } else {
    return archive_read_open_filename(a, name, block_size);
  }
}

}  // namespace

Result<PackageArchive, core::IoError> open_package_archive(const std::filesystem::path& package) {
  PackageArchive a(archive_read_new());
  if (!a) return unexpected(core::IoError::from_errno(ENOMEM));
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  if (open_archive_file(a.get(), package.c_str(), 32 * 1024) != ARCHIVE_OK) {
    const int err = archive_errno(a.get());
    if (err == ENOENT || err == EACCES || err == EISDIR || err == ENOTDIR || err == ELOOP) {
      return unexpected(core::IoError::from_errno(err));
    }
    return unexpected(package_archive_error(a.get(), "package could not be opened"));
  }
  return a;
}

}  // namespace telvo::unity_bridge
