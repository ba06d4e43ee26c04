// The markers of a Unity project that an import copy reports about the new project: the editor
// version named by ProjectSettings/ProjectVersion.txt with its class, and whether
// Packages/vpm-manifest.json is a file and a JSON object. Answers markers in every case;
// problems become diagnostics.
//
// Reads only; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orchestrator/unity_version.hpp"
#include "project_manager/manager_settings.hpp"

namespace telvo::project_manager {

struct ProjectMarkers {
  bool path_present = false;
  std::optional<std::string> unity_version;
  std::optional<orchestrator::UnityClassification> unity_classification;
  bool manifest_present = false;
  bool manifest_schema_ok = false;
  std::vector<ManagerDiagnostic> diagnostics;
};

ProjectMarkers read_project_markers(const std::filesystem::path& project);

}  // namespace telvo::project_manager
