// Applying a change set to a Unity project.
//
// Package archives are downloaded into the package cache of the environment home
// (package_cache_path; kept for later applies), checked against `zipSHA256` when the manifest
// gives one, and extracted into `Packages/.<name>.tmp`, which then replaces `Packages/<name>`.
// Local packages are copied from their folder the same way. An archive or folder whose
// `package.json` names another package or version than the one installed is refused. Each staging
// folder holds a mark written before anything else; temporaries of that form holding the mark,
// which an interrupted apply left, are removed, and a folder of that name without it stops the
// apply.
// Nothing is written or deleted outside the project: archives follow the ZIP rules of the
// warehouse intake (safe names, no links, no two names that differ only in case, entry and size
// caps, content checked against its declared size); unsafe package names, a `Packages/<name>`
// that is not that package's folder and legacy paths that no longer name, as the file system
// opens them, what the change set lists (resolve_legacy_path; judged again just before each is
// deleted) or that lie within a package folder that stays (is_within_kept_package) are refused
// before anything is written. Then both manifests are saved:
// `Packages/vpm-manifest.json` and Unity's `Packages/manifest.json`, whose members are all kept
// (only `dependencies` entries of touched packages are taken out, as those packages now live in
// `Packages`).
//
// A failed apply leaves what was done so far; callers check the change set before applying.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "formats/zip_extraction.hpp"
#include "platform/http/http_client.hpp"
#include "project_manager/vpm/resolver.hpp"
#include "project_manager/vpm/unity_project.hpp"
#include "project_manager/vpm/vpm_error.hpp"

namespace telvo::project_manager::vpm {

struct ApplyContext {
  std::filesystem::path home;
  platform::http::HttpClient* client = nullptr;  // needed only when an archive is not cached
  platform::http::HttpLimits download_limits = default_download_limits();

  static platform::http::HttpLimits default_download_limits() {
    platform::http::HttpLimits l;
    l.max_body = 2ull << 30;
    return l;
  }
};

// The file an apply writes first into each staging folder `Packages/.<name>.tmp` it makes: only a
// folder holding it is taken for an interrupted apply's leftover.
inline constexpr std::string_view kStagingMarkName = ".telvo-apply-staging";

Result<void, VpmError> apply_change_set(const ChangeSet& changes, const UnityProject& project,
                                        const ApplyContext& context);

// Where an upgrade moves the working folder of package `name` aside, marked, while the new one
// goes in: `Packages/.<name>.old`, a name Unity leaves alone.
std::filesystem::path package_aside_path(const std::filesystem::path& packages, std::string_view name);

// Finishes what a stop between an upgrade's two renames left in the project's `Packages/`, best
// effort: a marked old folder aside without the new one in place is put back (and the folder
// flushed); beside the new one it is removed. A folder of that name without the mark is left.
void recover_interrupted_upgrades(const std::filesystem::path& project_root);

// Where the package cache keeps the archive of `m`: `PackageCache/<name>/<version>-<key>.zip` of
// `home`, the key made of its `zipSHA256` when it has one, else of its address, so that one
// repository's archive never serves another's same-named version; none without either.
std::optional<std::filesystem::path> package_cache_path(const std::filesystem::path& home, const PackageManifest& m);

// Extracts a package archive into `target` (created; must not exist) under the ZIP rules every
// extraction of ours follows (formats/zip_extraction.hpp); a refused archive leaves no `target`.
// With `mark`, an empty file of that name is the first thing written into `target`.
// Exposed for tests, which may pass smaller limits.
Result<void, VpmError> extract_package_zip(const std::filesystem::path& zip, const std::filesystem::path& target,
                                           const formats::ZipExtractionLimits& limits = {},
                                           std::string_view mark = {});

}  // namespace telvo::project_manager::vpm
