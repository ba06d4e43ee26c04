// Local VPM package artifacts: a package folder copied to `<root>/<id>/<version>` beside its
// deterministic ZIP `<root>/<id>-<version>.zip`, with the digests of its manifest
// (`package.json`), its file tree ("telvo-vpm-tree-v1": relative paths and contents only) and
// its archive. Built under temporary names (`.<id>-<version>.work`, `.<id>-<version>.zip.tmp`)
// and moved into place when complete.
//
// Files are read in 64 KiB pieces, never whole. Caller's thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "core/sha256.hpp"

namespace telvo::unity_bridge {

struct LocalVpmArtifact {
  std::filesystem::path package_dir;
  std::filesystem::path zip_path;
  std::string manifest_sha256;
  std::string tree_sha256;
  std::string archive_sha256;
  friend bool operator==(const LocalVpmArtifact&, const LocalVpmArtifact&) = default;
};

// A complete artifact with the same tree digest is returned as it stands; another complete
// artifact under the same id and version is "artifact already exists". A failed build removes
// its own work folder and temporary archive.
Result<LocalVpmArtifact, core::IoError> create_local_vpm_artifact(const std::filesystem::path& package_dir,
                                                                  const std::filesystem::path& artifacts_dir,
                                                                  std::string_view package_id,
                                                                  std::string_view version);

// Copies a package tree, refusing links ("package contains a symlink").
Result<void, core::IoError> copy_package_tree(const std::filesystem::path& source, const std::filesystem::path& target);

// Appends the paths of the files below `folder`, relative to `root`, refusing links.
Result<void, core::IoError> collect_package_files(const std::filesystem::path& root, const std::filesystem::path& folder,
                                                  std::vector<std::filesystem::path>& files);

// The files of a package folder as "/" texts in byte order, and their tree digest text.
Result<std::string, core::IoError> package_tree_sha256(const std::filesystem::path& package_dir);

std::string format_sha256_prefixed(const core::Sha256Digest& digest);
Result<std::string, core::IoError> sha256_file_prefixed(const std::filesystem::path& file);

// Writes a ZIP of the given files (relative to `root`, named by their "/" paths, in the given
// order): Deflate level 6, 1980-01-01 00:00:00, Unix 0644, no folder entries, no comments.
Result<void, core::IoError> write_deterministic_zip(const std::filesystem::path& zip_path,
                                                    const std::filesystem::path& root,
                                                    const std::vector<std::string>& files);

}  // namespace telvo::unity_bridge
