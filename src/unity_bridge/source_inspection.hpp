// Inspecting a material source folder without changing it: every `.unitypackage` below it with
// its size, digest and the asset paths it would create, the executable content among them, the
// VPM packages declared in `telvo-dependencies.json`, and the two fingerprints.
//
// Pure reader (creates, changes and locks nothing); caller's thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/io_error.hpp"
#include "core/result.hpp"
#include "orchestrator/source_inspection_records.hpp"

namespace telvo::unity_bridge {

Result<orchestrator::SourceFolderInspectionV01, core::AppErrorV1> inspect_material_source(
    const std::filesystem::path& source_folder, const std::string& correlation_id);

// Collects the Unity package files below `folder`, depth first, entries in byte order of their
// names; links (and files outside `root`) end the walk.
Result<void, core::IoError> walk_material_source_folder(const std::filesystem::path& root,
                                                        const std::filesystem::path& folder,
                                                        std::vector<std::filesystem::path>& files);

// The file's path below `root`, components joined with "/".
std::string relative_source_path(const std::filesystem::path& root, const std::filesystem::path& file);

// `telvo-dependencies.json` directly in `root`: an object of id -> version range; missing = none.
Result<std::vector<orchestrator::DeclaredDependencyV01>, core::IoError> read_declared_dependencies(
    const std::filesystem::path& root);

// The standard text of an I/O error's kind ("entity not found", "invalid data", ...).
std::string io_error_kind_text(const core::IoError& error);

// Category validation, key "errors.material.sourceUnreadable", param "reason" = the kind text.
core::AppErrorV1 material_source_error(std::string code, const std::string& correlation_id,
                                       const core::IoError& error);

}  // namespace telvo::unity_bridge
