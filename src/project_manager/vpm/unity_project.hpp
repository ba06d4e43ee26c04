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
#include "project_manager/manager_settings.hpp"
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
  // The folders of `Packages/` that hold a package manifest: folder name, the package it names.
  std::vector<std::pair<std::string, std::string>> package_folders;
  std::optional<UnityMajorMinor> unity;
  std::optional<std::string> unity_text;  // e.g. "2022.3.22f1"
  // Locked packages whose folder `Packages/<name>` holds no `package.json` that can be read
  // (missing, empty or broken): installed as far as the lock tells, nothing else known of them.
  std::vector<std::string> unreadable_locked;
  // Where the lock and the folders disagree, one text each ("com.x: locked at 1.0.0, its folder
  // holds 1.1.0"); an unreadable package.json is told by `unreadable_locked`, and a locked package
  // no folder holds yet (awaiting resolution) is none.
  std::vector<std::string> disagreements;
  // An earlier apply's intent is still there (it could not be finished): the change is pending.
  bool change_pending = false;

  const PackageManifest* installed_package(std::string_view name) const;
  const LockedPackage* locked_package(std::string_view name) const;
  const std::string* declared(std::string_view name) const;
};

// Finishes what an interrupted apply left (finish_interrupted_apply), under the project's lock,
// then reads the project.
Result<UnityProject, VpmError> load_project(const std::filesystem::path& root);
// Reads the project under its lock as it is, repairing nothing (for inspections, which only read).
Result<UnityProject, VpmError> read_project_as_is(const std::filesystem::path& root);

// The diagnostic codes of a project whose lock and package folders disagree.
inline constexpr std::string_view kPackageManifestUnreadable = "telvo.vpm.package_manifest_unreadable";
inline constexpr std::string_view kLockFolderMismatch = "telvo.vpm.lock_folder_mismatch";
inline constexpr std::string_view kPackageChangePending = "telvo.vpm.package_change_pending";

// What a listing or an inspection tells of the project's lock and folders: each locked package
// without a readable package.json, each disagreement, a change left pending (warnings).
std::vector<ManagerDiagnostic> lock_diagnostics(const UnityProject& project);

// Whether two names of one folder's entries name the same entry, as the file system compares
// names (on Windows without letter case).
bool same_file_name(std::string_view a, std::string_view b);

// A package name usable as a folder name in `Packages/`: letters, digits, '.', '_', '-'; not
// beginning with '.' (the project loader skips such folders, and the apply's temporaries are
// named so), not one of the files `Packages/` keeps (is_packages_own_file) and not a device name
// (is_device_name): the package must install on Windows too.
bool is_safe_package_name(std::string_view name);

// Whether a package name, as a folder name, is one Windows gives a device in every folder, in
// any letter case and with any extension: "CON", "PRN", "AUX", "NUL", "COM1".."COM9",
// "LPT1".."LPT9" ("nul.txt", "COM1.json" too). Only letters, digits, '.', '_', '-' are asked of a
// package name, so no other device name can be one.
bool is_device_name(std::string_view name);

// Whether `name` names, as the file system compares names (on Windows without letter case), one
// of the files Unity and the VPM keep in `Packages/`: "manifest.json", "vpm-manifest.json",
// "packages-lock.json".
bool is_packages_own_file(std::string_view name);

// A `legacyFolders` / `legacyFiles` key of a package manifest as the project path an apply may
// delete, or none. The key is read as listings write it: "\" is "/", trailing separators are
// dropped. The path must then lie strictly below `Assets/` or `Packages/` (the top folder
// compared as the file system compares names), with no empty, "." or ".." component, and must
// not be one of `Packages/`' own files. Any other key names nothing.
std::optional<std::string> legacy_project_path(std::string_view key);

// What a legacy key names in the project at `root`, judged by what the file system opens rather
// than by the key's spelling: the long final form (core::final_relative_path) of the path the key
// spells (legacy_project_path), which must itself be a legacy path. So a key that is an 8.3 alias
// of `Packages/manifest.json`, or that reaches through a link, names nothing that may be deleted.
// None when nothing there can be named; an error saying why when the key may not name what is.
Result<std::optional<std::string>, std::string> resolve_legacy_path(const std::filesystem::path& root,
                                                                    std::string_view key);

}  // namespace telvo::project_manager::vpm
