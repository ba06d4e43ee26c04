// The Unity projects that the VRChat Creator Companion and ALCOM register in their settings
// files, merged into one list ordered by path text and inspected on disk: folder, editor
// version, manifest packages and VRChat SDKs, pending-mutation marker and identity file.
//
// Never fails: problems are diagnostics in the snapshot (settings, unreadable project folders)
// or in one project's record. Reads afresh on every call, nothing cached; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "core/time.hpp"
#include "project_manager/import_copy.hpp"
#include "project_manager/inspection_records.hpp"
#include "project_manager/manager_settings.hpp"
#include "project_manager/project_markers.hpp"

namespace telvo::project_manager {

// Every registered path in ascending byte order with its associations (both managers' settings
// diagnostics and unreadable project folders go to `diagnostics`).
std::vector<std::pair<std::string, std::vector<ProjectAssociation>>> collect_registered_paths(
    const std::vector<std::filesystem::path>& vcc_candidates,
    const std::vector<std::filesystem::path>& alcom_candidates, std::vector<ManagerDiagnostic>& diagnostics);

ProjectInspectionV01 inspect_project(const std::string& path, std::vector<ProjectAssociation> associations);

ProjectInspectionSnapshotV01 inspect_registered_projects(const std::vector<std::filesystem::path>& vcc_candidates,
                                                         const std::vector<std::filesystem::path>& alcom_candidates,
                                                         const core::Clock& clock);

// The state of a project's pending-mutation marker.
MutationStatus read_mutation_status(const std::filesystem::path& project);

// The first candidate that is a regular file (following links), or an empty path.
std::filesystem::path chosen_settings_file(const std::vector<std::filesystem::path>& candidates);

}  // namespace telvo::project_manager
