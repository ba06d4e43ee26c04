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
#include "project_manager/manager_settings.hpp"
#include "project_manager/project_markers.hpp"

namespace telvo::project_manager {

// Which managers register a project: the import copy's association values.
using ProjectAssociation = SourceAssociation;

enum class MutationStatus : std::uint8_t { none, leftover, unreadable };
TELVO_JSON_DECLARE_ENUM(MutationStatus);

inline constexpr std::string_view kProjectInspectionSchema = "telvo.project-inspection/v0.2";

struct ProjectInspectionV01 {
  std::string path;  // as the manager stores it
  std::string name;
  bool path_present = false;
  std::vector<ProjectAssociation> associations;  // vcc before alcom, no duplicates
  std::optional<std::string> unity_version;
  std::optional<orchestrator::UnityClassification> unity_classification;
  bool manifest_present = false;
  bool manifest_schema_ok = false;
  std::vector<ManifestPackage> dependencies;
  std::vector<ManifestPackage> locked;
  std::vector<VrchatSdkFinding> vrchat_sdks;
  MutationStatus mutation_status = MutationStatus::none;
  // {"status":"absent"|"unreadable"} or {"status":"present","markedAt":…,"note":…|null}
  json::Value telvo_identity;
  std::vector<ManagerDiagnostic> diagnostics;
};
TELVO_JSON_DECLARE_RECORD(ProjectInspectionV01);

struct ProjectInspectionSnapshotV01 {
  std::string schema_version{kProjectInspectionSchema};
  std::string captured_at;
  std::string production_target = "2022.3.22f1";
  std::vector<std::string> migration_sources = {"2019.4.31f1", "2022.3.6f1"};
  std::vector<ProjectInspectionV01> projects;  // ascending byte order of the path
  std::vector<ManagerDiagnostic> diagnostics;
};
TELVO_JSON_DECLARE_RECORD(ProjectInspectionSnapshotV01);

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
