// Applying a change set to a Unity project.
//
// Package archives are downloaded into the package cache of the environment home
// (package_cache_path; kept for later applies), checked against `zipSHA256` when the manifest
// gives one, and extracted into `Packages/.<name>.tmp`, which then replaces `Packages/<name>`.
// Local packages are copied from their folder the same way. An archive or folder whose
// `package.json` names another package or version than the one installed is refused. Each staging
// folder holds a mark written before anything else; a folder of that name without it stops the
// apply.
// Nothing is written or deleted outside the project: archives follow the ZIP rules of the
// warehouse intake (safe names, no links, no two names that differ only in case, entry and size
// caps, content checked against its declared size); unsafe package names, a `Packages/<name>`
// that is not that package's folder and legacy paths that no longer name, as the file system
// opens them, what the change set lists (resolve_legacy_path; judged again just before each is
// moved) or that lie within a package folder that stays (is_within_kept_package) are refused
// before anything is written.
//
// One apply is one transaction over `Packages/`, the legacy paths and both manifests
// (`Packages/vpm-manifest.json` and Unity's `Packages/manifest.json`, whose members are all kept;
// only `dependencies` entries of touched packages are taken out, as those packages now live in
// `Packages`). Every check that can refuse the set comes before its first change; then an intent
// (`Packages/.telvo-apply-intent.json`, flushed) names what the apply stages and moves and both
// manifests before and after, and every package is staged. Working folders are moved aside, marked, to
// `Packages/.<name>.old` and legacy paths to `Packages/.telvo-apply-removed/<index>`, the staged
// folders take their names, and once that is on the disk the intent turns to its commit; the
// manifests are written and what was moved aside removed, its mark last. A refusal or failure
// before the lock is written puts everything back, so that an error leaves the project as it
// was; a stop anywhere is rolled back (before the commit) or forward (after it) by the next load
// or apply, under the project's lock (lock_project_packages).
#pragma once

#include <filesystem>
#include <mutex>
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

// The lock of a project's package changes, held by each apply from its checks to its end and by
// each load of the project while it finishes an earlier apply and reads: a load never repairs the
// project beside an apply, nor reads it half-changed. Keyed by the project folder's path as given.
std::unique_lock<std::mutex> lock_project_packages(const std::filesystem::path& project_root);

// Finishes what an earlier apply left in the project (the caller holds lock_project_packages):
// an intent is rolled back or forward; without one, marked staging folders and torn writes of
// the apply's files go, and a marked old folder aside goes beside its package's folder or, without
// one, is put back when it holds that package (its `package.json` names it, or without one the
// lock records it). An error when an intent is there that cannot be finished now.
Result<void, VpmError> finish_interrupted_apply(const std::filesystem::path& project_root);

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
