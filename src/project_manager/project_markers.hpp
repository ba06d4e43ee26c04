// The markers of a Unity project: the editor version named by ProjectSettings/ProjectVersion.txt
// with its class, whether Packages/vpm-manifest.json is a file and a JSON object, the packages
// its "dependencies" and "locked" objects name and the VRChat SDK packages among them. Answers
// markers in every case; problems become diagnostics.
//
// A manifest entry counts when its value is a version text or, as every VPM tool writes it, an
// object whose "version" member is a text; other values are skipped with a diagnostic.
//
// Reads only; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "orchestrator/unity_version.hpp"
#include "project_manager/inspection_records.hpp"
#include "project_manager/manager_settings.hpp"

namespace telvo::project_manager {

struct ProjectMarkers {
  bool path_present = false;
  std::optional<std::string> unity_version;
  std::optional<orchestrator::UnityClassification> unity_classification;
  bool manifest_present = false;
  bool manifest_schema_ok = false;
  std::vector<ManifestPackage> dependencies;  // sorted by package id
  std::vector<ManifestPackage> locked;        // sorted by package id
  std::vector<VrchatSdkFinding> vrchat_sdks;  // sorted by package id
  std::vector<ManagerDiagnostic> diagnostics;
};

ProjectMarkers read_project_markers(const std::filesystem::path& project);

// One package field ("dependencies" or "locked") of a manifest object, sorted by package id;
// `where` names the project in diagnostic texts.
std::vector<ManifestPackage> read_manifest_package_field(const json::Object& manifest, std::string_view field,
                                                         const std::string& where,
                                                         std::vector<ManagerDiagnostic>& diagnostics);

}  // namespace telvo::project_manager
