// Unpacking a `.unitypackage` (a gzip-compressed tar of GUID folders) into a staging folder with
// a digest manifest `manifest.sha256`, so that the editor materializes exactly what the system
// unpacked. A package that places assets under `Packages/` is refused: that folder belongs to
// VPM packages.
//
// The archive is streamed twice; entry data passes through in 64 KiB pieces and is never held
// whole. Entry names never leave the staging folder. Caller's thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace telvo::unity_bridge {

// Unpacks `package` into `staging_folder` and writes its manifest; returns the accepted asset
// pathnames ("Assets/..."), in archive order.
Result<std::vector<std::string>, core::IoError> stage_unity_package(const std::filesystem::path& package,
                                                                    const std::filesystem::path& staging_folder);

// "sha256:" + the lower-case hex SHA-256 of the whole file.
Result<std::string, core::IoError> sha256_file_hex(const std::filesystem::path& file);

// Removes every listed folder with its content, ignoring failures, and empties the list.
void remove_staged_folders(std::vector<std::filesystem::path>& folders);

}  // namespace telvo::unity_bridge
