// Opening a .unitypackage (a gzip-compressed tar) for reading with libarchive, for the passes
// that inspect and stage packages.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/io_error.hpp"
#include "core/result.hpp"

struct archive;

namespace telvo::unity_bridge {

struct ArchiveReadCloser {
  void operator()(archive* a) const;
};
using PackageArchive = std::unique_ptr<archive, ArchiveReadCloser>;

// An open package positioned before its first entry. A missing or unreadable file gives its
// errno; anything libarchive cannot open is InvalidData "package could not be opened: …".
Result<PackageArchive, core::IoError> open_package_archive(const std::filesystem::path& package);

// InvalidData with `what` and libarchive's own text for `a`'s last error.
core::IoError package_archive_error(archive* a, const std::string& what);

}  // namespace telvo::unity_bridge
