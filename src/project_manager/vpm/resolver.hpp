// Change sets: what installing, removing or resolving packages does to a project.
//
// Install rules: a locked version that satisfies a dependency range is kept, else the newest
// non-yanked release satisfying it (pre-releases only when allowed). An explicit request may move
// a locked package either way; a dependency that would downgrade a locked package is refused, as
// is any other version of a package installed without a lock entry. Locked packages that neither
// the declared dependencies nor a package installed without a lock entry reach are removed as
// unused; `legacyPackages` of new versions are removed as legacy, and their `legacyFolders` /
// `legacyFiles` that name a path present in the project are listed in the form the file system
// gives it (resolve_legacy_path), each once, except those within a package folder that is
// installed or stays (is_within_kept_package). Then a
// requirement that the change touches and that the project after it does not meet (a range that
// excludes the version after the change, or a package the change removes) is a conflict on the
// package it names; packages the change removes require nothing. A package whose name no package
// folder may take (is_safe_package_name) is refused.
//
// Pure computations over loaded data; nothing is written.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "project_manager/vpm/collection.hpp"
#include "project_manager/vpm/unity_project.hpp"
#include "project_manager/vpm/vpm_error.hpp"

namespace telvo::project_manager::vpm {

enum class RemoveReason { Requested, Legacy, Unused };

struct PackageChange {
  bool install = true;
  std::optional<PackageManifest> package;  // install: the version to install; none when only
                                           // the declared dependencies change
  RemoveReason reason = RemoveReason::Requested;
};

struct ChangeSet {
  std::map<std::string, PackageChange> packages;
  std::map<std::string, std::vector<std::string>> conflicts;  // package -> packages whose requirement it misses
  std::vector<std::pair<std::string, std::string>> legacy_files;    // project-relative path, package
  std::vector<std::pair<std::string, std::string>> legacy_folders;  // project-relative path, package
  std::vector<std::pair<std::string, std::string>> declare;         // declared dependency: name, version
  std::vector<std::string> undeclare;                               // declared dependencies removed
};

// The chosen versions are added to the declared dependencies and installed with what they need.
Result<ChangeSet, VpmError> add_package_request(const UnityProject& project, const PackageCollection& collection,
                                                const std::vector<PackageManifest>& chosen, bool allow_prerelease);

enum class RemovalErrorKind { NotInstalled, ConflictsWith };
struct RemovalError {
  RemovalErrorKind kind;
  std::vector<std::string> names;
  std::string display() const;
};

// Removal of the named packages, with what becomes unused.
Result<ChangeSet, RemovalError> remove_package_request(const UnityProject& project,
                                                       const std::vector<std::string>& names);

// A project needs resolution when a locked package is missing from `Packages` (or its folder
// holds another version).
bool needs_resolution(const UnityProject& project);
// Installs the locked versions that are missing; dependencies not found are reported by name and
// range. `origin` of each install: repository id, else name, else "local".
struct ResolutionPlan {
  ChangeSet changes;
  std::vector<std::pair<std::string, std::string>> unresolved;  // name, locked version text
  std::map<std::string, std::string> origin;
};
ResolutionPlan resolve_locked(const UnityProject& project, const PackageCollection& collection);

// Whether the legacy path `path` (a form resolve_legacy_path gives) lies at or below a package
// folder of `Packages/` that the project holds after `set`: one the change set installs, or one
// that stays. Such a path names nothing: the change set leaves it out, and the apply refuses it.
bool is_within_kept_package(const UnityProject& project, const ChangeSet& set, std::string_view path);

const char* format_remove_reason(RemoveReason reason);

}  // namespace telvo::project_manager::vpm
