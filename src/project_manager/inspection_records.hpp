// The two snapshot documents of the project routes: the inspection of every Unity project that a
// project manager (the Creator Companion or ALCOM) registers, and the view of those managers with
// the installed Unity editors. The detections that fill them belong to environment detection;
// this header holds their records, the diagnostic codes they carry and the SDK list rule.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "orchestrator/unity_version.hpp"
#include "project_manager/manager_settings.hpp"

namespace telvo::project_manager {

namespace inspection_codes {
inline constexpr std::string_view kProjectPathMissing = "telvo.env_managers.project_path_missing";
inline constexpr std::string_view kProjectMarkersIncomplete = "telvo.env_managers.project_markers_incomplete";
inline constexpr std::string_view kProjectVersionUnparseable = "telvo.env_managers.project_version_unparseable";
inline constexpr std::string_view kManifestUnreadable = "telvo.project_inspection.manifest_unreadable";
inline constexpr std::string_view kManifestSchemaUnexpected = "telvo.project_inspection.manifest_schema_unexpected";
inline constexpr std::string_view kEditorRootReadFailed = "telvo.env_managers.editor_root_read_failed";
inline constexpr std::string_view kEditorEntryUnparseable = "telvo.env_managers.editor_entry_unparseable";
inline constexpr std::string_view kVccSettingsReadFailed = "telvo.env_managers.vcc_settings_read_failed";
inline constexpr std::string_view kVccSettingsSchemaUnexpected = "telvo.env_managers.vcc_settings_schema_unexpected";
inline constexpr std::string_view kManagerSettingsReadFailed = "telvo.env_managers.manager_settings_read_failed";
inline constexpr std::string_view kAlcomProjectsNotRecognized = "telvo.env_managers.alcom_projects_not_recognized";
}  // namespace inspection_codes

inline constexpr std::string_view kProjectInspectionSchema = "telvo.project-inspection/v0.2";
inline constexpr std::string_view kEnvironmentManagersSchema = "telvo.environment-managers-snapshot/v0.1";

// Which manager lists a project; "vcc_registered" first when both do.
enum class ProjectAssociation : std::uint8_t { vcc_registered, alcom_registered };
TELVO_JSON_DECLARE_ENUM(ProjectAssociation);

// The project's pending-mutation marker.
enum class MutationStatus : std::uint8_t { none, leftover, unreadable };
TELVO_JSON_DECLARE_ENUM(MutationStatus);

struct ManifestPackage {
  std::string package_id;
  std::string version;
  friend bool operator==(const ManifestPackage&, const ManifestPackage&) = default;
};
TELVO_JSON_DECLARE_RECORD(ManifestPackage);

struct VrchatSdkFinding {
  std::string package_id;
  std::string source;  // "locked" or "dependencies"
  std::string version;
  friend bool operator==(const VrchatSdkFinding&, const VrchatSdkFinding&) = default;
};
TELVO_JSON_DECLARE_RECORD(VrchatSdkFinding);

enum class IdentityFileStatus : std::uint8_t { absent, present, unreadable };
TELVO_JSON_DECLARE_ENUM(IdentityFileStatus);

// The identity file .telvo/project.json. Written as {status} alone, or for a present file
// {status, markedAt, note} with note null when the file has none.
struct TelvoIdentityFinding {
  IdentityFileStatus status = IdentityFileStatus::absent;
  std::string marked_at;            // present only
  std::optional<std::string> note;  // present only
  friend bool operator==(const TelvoIdentityFinding&, const TelvoIdentityFinding&) = default;
};
TELVO_JSON_DECLARE_KIND(TelvoIdentityFinding);

struct ProjectInspectionV01 {
  std::string path;
  std::string name;
  bool path_present = false;
  std::vector<ProjectAssociation> associations;
  std::optional<std::string> unity_version;
  std::optional<orchestrator::UnityClassification> unity_classification;
  bool manifest_present = false;
  bool manifest_schema_ok = false;
  std::vector<ManifestPackage> dependencies;  // sorted by packageId
  std::vector<ManifestPackage> locked;        // sorted by packageId
  std::vector<VrchatSdkFinding> vrchat_sdks;
  MutationStatus mutation_status = MutationStatus::none;
  TelvoIdentityFinding telvo_identity;
  std::vector<ManagerDiagnostic> diagnostics;
  friend bool operator==(const ProjectInspectionV01&, const ProjectInspectionV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(ProjectInspectionV01);

struct ProjectInspectionSnapshotV01 {
  std::string schema_version{kProjectInspectionSchema};
  std::string captured_at;
  std::string production_target{orchestrator::kProductionTargetVersion};
  std::vector<std::string> migration_sources = {"2019.4.31f1", "2022.3.6f1"};
  std::vector<ProjectInspectionV01> projects;  // sorted by path
  std::vector<ManagerDiagnostic> diagnostics;
  friend bool operator==(const ProjectInspectionSnapshotV01&, const ProjectInspectionSnapshotV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(ProjectInspectionSnapshotV01);

struct EditorFinding {
  std::string version;
  orchestrator::UnityClassification classification = orchestrator::UnityClassification::other_unity_version;
  bool china_distribution = false;
  std::string guidance_code;
  std::string path;
  friend bool operator==(const EditorFinding&, const EditorFinding&) = default;
};
TELVO_JSON_DECLARE_RECORD(EditorFinding);

struct ProjectFinding {
  std::string path;
  std::vector<ProjectAssociation> associations;
  std::optional<std::string> unity_version;
  std::optional<orchestrator::UnityClassification> unity_classification;
  friend bool operator==(const ProjectFinding&, const ProjectFinding&) = default;
};
TELVO_JSON_DECLARE_RECORD(ProjectFinding);

struct EnvironmentManagersSnapshotV01 {
  std::string schema_version{kEnvironmentManagersSchema};
  std::string captured_at;
  std::string production_target{orchestrator::kProductionTargetVersion};
  std::vector<std::string> migration_sources = {"2019.4.31f1", "2022.3.6f1"};
  std::vector<std::string> editor_roots;
  std::vector<EditorFinding> editors;
  VccCapability vcc;
  AlcomCapability alcom;
  std::vector<ProjectFinding> projects;
  std::vector<ManagerDiagnostic> diagnostics;
  friend bool operator==(const EnvironmentManagersSnapshotV01&, const EnvironmentManagersSnapshotV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(EnvironmentManagersSnapshotV01);

// The VRChat SDK packages of a manifest: "com.vrchat." entries of `locked`, then those of
// `dependencies` not yet listed, sorted by packageId (stable).
std::vector<VrchatSdkFinding> collect_vrchat_sdks(const std::vector<ManifestPackage>& locked,
                                                  const std::vector<ManifestPackage>& dependencies);

}  // namespace telvo::project_manager
