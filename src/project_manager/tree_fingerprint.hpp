// Snapshot scopes and the two project tree fingerprints: digests of the files under the named
// scopes of a Unity project that change whenever a file is added, removed, moved, resized or
// edited.
//   - compute_project_tree_fingerprint: "sha256:" + one SHA-256 stream over every file's path,
//     size and content, files in component order (Assets/a/b.png before Assets/a.png);
//   - compute_cached_tree_fingerprint: "telvo-project-tree-v2:" + a SHA-256 over each file's
//     path, size and content digest, files in byte order of their path texts; the per-file
//     digests are kept in .telvo/fingerprint-cache.json and reused while size and modification
//     time stay the same, so a repeated check reads only changed files (hashed on a few
//     threads).
// Both refuse symbolic links and special files (FIFOs, sockets, devices) below a scope; a
// missing project root answers none; a missing scope counts as empty.
//
// Run on the caller's thread (the cached one adds worker threads of its own); no locks. Two
// concurrent cached computations both write the cache; the later rename wins.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "orchestrator/snapshot_documents.hpp"

namespace telvo::project_manager {

// Refused ("invalid snapshot scope", invalid input): empty; a leading '/' or '\'; any '\', ':'
// or ".."; a trailing '/'; a scope naming the project root itself (".", "./.") or lying in the
// system's own ".telvo" folder, which would copy a snapshot into itself.
Result<void, core::IoError> validate_snapshot_scope(std::string_view scope);

using TreeFingerprint = Result<std::optional<std::string>, core::IoError>;

TreeFingerprint compute_project_tree_fingerprint(const std::filesystem::path& root,
                                                 const std::vector<std::string>& scopes);
TreeFingerprint compute_cached_tree_fingerprint(const std::filesystem::path& root,
                                                const std::vector<std::string>& scopes);

// The walk under one scope: appends every file below `start` as a path relative to `root`.
Result<void, core::IoError> collect_fingerprint_files(const std::filesystem::path& root,
                                                      const std::filesystem::path& start,
                                                      std::vector<std::filesystem::path>& files);

inline constexpr std::uint64_t kFingerprintCacheLimit = 16u * 1024u * 1024u;

// Writes {version 2, files} as indented JSON through "<path without extension>.pending" and a
// rename; a text above 16 MiB is not written (success).
Result<void, core::IoError> write_fingerprint_cache(
    const std::filesystem::path& cache_path,
    const std::map<std::string, orchestrator::FingerprintCacheEntry>& files);

}  // namespace telvo::project_manager
