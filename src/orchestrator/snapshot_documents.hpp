// The stored documents of project snapshots and tree fingerprints: a snapshot's manifest.json
// and a project's .telvo/fingerprint-cache.json, with their whole-text readers, and the
// component-wise path comparison that snapshot restores use.
//
// Readers take object or array form, skip unknown keys, refuse a repeated key, and refuse any
// text after the document but blanks; they check JSON types and widths only, callers judge the
// values. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_error.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace telvo::orchestrator {

struct SnapshotManifestEntry {
  std::string path;  // relative to the snapshot folder, "/"-separated
  std::uint64_t size = 0;

  friend bool operator==(const SnapshotManifestEntry&, const SnapshotManifestEntry&) = default;
};
TELVO_JSON_DECLARE_RECORD(SnapshotManifestEntry);

struct SnapshotManifestV1 {
  std::uint8_t schema_version = 2;  // the only version written and accepted
  std::string snapshot_id;
  std::string project_identity;
  std::vector<std::string> scopes;
  std::vector<SnapshotManifestEntry> entries;
  bool verified = true;

  friend bool operator==(const SnapshotManifestV1&, const SnapshotManifestV1&) = default;
};
TELVO_JSON_DECLARE_RECORD(SnapshotManifestV1);

struct FingerprintCacheEntry {
  std::uint64_t size = 0;
  std::uint64_t modified_secs = 0;
  std::uint32_t modified_nanos = 0;
  std::string sha256;  // 64 lower-case hex digits when written by us

  friend bool operator==(const FingerprintCacheEntry&, const FingerprintCacheEntry&) = default;
};
TELVO_JSON_DECLARE_RECORD(FingerprintCacheEntry);

struct FingerprintCacheDocument {
  std::uint8_t version = 2;
  std::map<std::string, FingerprintCacheEntry> files;  // by path text; a repeated path: the later
};
TELVO_JSON_DECLARE_RECORD(FingerprintCacheDocument);

Result<SnapshotManifestV1, json::ReadError> parse_snapshot_manifest_json(std::string_view bytes);
Result<FingerprintCacheDocument, json::ReadError> parse_fingerprint_cache_document_json(
    std::string_view bytes);

// True when both paths have the same components: the root, "." and ".." markers and names,
// compared byte for byte; repeated and trailing "/" and inner "." components do not count.
// ".." is not resolved.
bool paths_equal_by_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace telvo::orchestrator
