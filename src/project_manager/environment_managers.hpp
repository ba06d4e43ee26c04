// The environment-managers snapshot: the Unity editors installed under the editor roots with
// their class against the production target, both managers' settings, and the registered
// projects that carry both Unity project markers with their editor version.
//
// Never fails: problems are diagnostics in the snapshot. Reads afresh on every call; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "core/time.hpp"
#include "orchestrator/unity_version.hpp"
#include "project_manager/manager_settings.hpp"
#include "project_manager/registered_projects.hpp"

namespace telvo::project_manager {

struct EditorFinding {
  std::string version;  // the folder name as written
  orchestrator::UnityClassification classification = orchestrator::UnityClassification::other_unity_version;
  bool china_distribution = false;
  std::string guidance_code;
  std::string path;
};
TELVO_JSON_DECLARE_RECORD(EditorFinding);

struct ProjectFinding {
  std::string path;
  std::vector<ProjectAssociation> associations;
  std::optional<std::string> unity_version;
  std::optional<orchestrator::UnityClassification> unity_classification;
};
TELVO_JSON_DECLARE_RECORD(ProjectFinding);

struct EnvironmentManagersSnapshotV01 {
  std::string schema_version = "telvo.environment-managers-snapshot/v0.1";
  std::string captured_at;
  std::string production_target = "2022.3.22f1";
  std::vector<std::string> migration_sources = {"2019.4.31f1", "2022.3.6f1"};
  std::vector<std::string> editor_roots;
  std::vector<EditorFinding> editors;
  VccCapability vcc;
  AlcomCapability alcom;
  std::vector<ProjectFinding> projects;  // ascending byte order of the path
  std::vector<ManagerDiagnostic> diagnostics;
};
TELVO_JSON_DECLARE_RECORD(EnvironmentManagersSnapshotV01);

EnvironmentManagersSnapshotV01 inspect_environment_managers(const std::vector<std::filesystem::path>& vcc_candidates,
                                                            const std::vector<std::filesystem::path>& alcom_candidates,
                                                            const std::vector<std::filesystem::path>& editor_roots,
                                                            const core::Clock& clock);

}  // namespace telvo::project_manager
