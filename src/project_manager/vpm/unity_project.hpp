// A Unity project as the VPM library sees it: `Packages/vpm-manifest.json` (declared
// dependencies and locked versions; a leading byte-order mark is skipped, as other VPM clients
// do), every `Packages/*/package.json` (installed packages, locked or not) and the editor version
// of `ProjectSettings/ProjectVersion.txt`.
//
// Loading only reads; the manifests are written by the apply (vpm/apply.hpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "project_manager/vpm/manifest.hpp"
#include "project_manager/vpm/vpm_error.hpp"

namespace telvo::project_manager::vpm {

struct LockedPackage {
  std::string name;
  std::string version_text;
  std::optional<Version> version;
  std::vector<std::pair<std::string, std::string>> dependencies;  // name, range text
};

struct UnityProject {
  std::filesystem::path root;
  json::Object vpm_manifest;                                      // the whole file as read
  std::vector<std::pair<std::string, std::string>> dependencies;  // declared: name, version text
  std::vector<LockedPackage> locked;
  std::vector<PackageManifest> installed;  // by folder name
  std::optional<UnityMajorMinor> unity;
  std::optional<std::string> unity_text;  // e.g. "2022.3.22f1"

  const PackageManifest* installed_package(std::string_view name) const;
  const LockedPackage* locked_package(std::string_view name) const;
  const std::string* declared(std::string_view name) const;
};

Result<UnityProject, VpmError> load_project(const std::filesystem::path& root);

// A package name usable as a folder name: letters, digits, '.', '_', '-', not "." or "..".
bool is_safe_package_name(std::string_view name);

}  // namespace telvo::project_manager::vpm
