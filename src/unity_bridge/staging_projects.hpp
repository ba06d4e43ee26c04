// Disposable staging projects in which the editor turns imported material into a local VPM
// package: "TELVO_Staging_<session id>" folders under a base folder, made either as a minimal
// project (version file, package manifest, editor package and a Modular Avatar core stub) or as
// a copy of a base project, and marked by `.telvo/staging.json` holding the staging token.
//
// Staging files are written without flushes: a staging project serves one intake and goes with it.
// What a power loss or a kill leaves of one is cleared by the next start
// (clear_staging_leftovers). Caller's thread.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "unity_bridge/editor_package.hpp"

namespace telvo::unity_bridge {

// The package id (and assembly name) under which Modular Avatar publishes its core.
inline constexpr std::string_view kModularAvatarCoreId = "nadena.dev.modular-avatar.core";

// The editor package's base files (paths below `com.dwex.telvo`), in writing order; normally
// `bridge_package_base_files()`.
using EditorPackageFileList = std::span<const EmbeddedPackageFile>;

// Writes the editor package's base files below `<packages>/com.dwex.telvo` and the Modular
// Avatar core stub package beside it, replacing files of the same names.
Result<void, core::IoError> write_editor_packages(const std::filesystem::path& packages_dir,
                                                  EditorPackageFileList base_files);

// `<base>/TELVO_Staging_<id>`; ids are 1 to 128 ASCII letters, digits, '-' or '_'.
Result<std::filesystem::path, core::IoError> staging_session_dir(const std::filesystem::path& base_dir,
                                                                 std::string_view session_id);

Result<std::filesystem::path, core::IoError> create_minimal_staging_project(const std::filesystem::path& base_dir,
                                                                            std::string_view session_id,
                                                                            std::string_view token,
                                                                            EditorPackageFileList base_files);

Result<std::filesystem::path, core::IoError> create_staging_project_from_base(
    const std::filesystem::path& base_project, const std::filesystem::path& base_dir, std::string_view session_id,
    std::string_view token);

// Removes every "TELVO_Staging_*" folder below `base_dir` (links among them removed as links) and
// flushes `base_dir` once after; how many went. Run at start-up, while no intake can be at work:
// each one is what a stopped intake left. A missing `base_dir` is no error; the first failure
// ends the clearing.
Result<std::size_t, core::IoError> clear_staging_leftovers(const std::filesystem::path& base_dir);

// Copies folders recursively (links are not followed into); files replace existing targets.
Result<void, core::IoError> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

// The fixed contents of a minimal staging project.
extern const std::string_view kStagingProjectVersion;
extern const std::string_view kStagingPackageManifest;

}  // namespace telvo::unity_bridge
