#include "orchestrator/snapshot_documents.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_RECORD(SnapshotManifestEntry, "SnapshotManifestEntry", skip_unknown,
    field<&R::path>("path"),
    field<&R::size>("size"))

TELVO_JSON_RECORD(SnapshotManifestV1, "SnapshotManifestV1", skip_unknown,
    field<&R::schema_version>("schemaVersion"),
    field<&R::snapshot_id>("snapshotId"),
    field<&R::project_identity>("projectIdentity"),
    field<&R::scopes>("scopes"),
    field<&R::entries>("entries"),
    field<&R::verified>("verified"))

TELVO_JSON_RECORD(FingerprintCacheEntry, "FingerprintCacheEntry", skip_unknown,
    field<&R::size>("size"),
    field<&R::modified_secs>("modifiedSecs"),
    field<&R::modified_nanos>("modifiedNanos"),
    field<&R::sha256>("sha256"))

TELVO_JSON_RECORD(FingerprintCacheDocument, "FingerprintCacheDocument", skip_unknown,
    field<&R::version>("version"),
    field<&R::files>("files"))

Result<SnapshotManifestV1, json::ReadError> parse_snapshot_manifest_json(std::string_view bytes) {
  return json::from_slice<SnapshotManifestV1>(bytes);
}

Result<FingerprintCacheDocument, json::ReadError> parse_fingerprint_cache_document_json(
    std::string_view bytes) {
  return json::from_slice<FingerprintCacheDocument>(bytes);
}

namespace {

std::vector<std::string_view> components(const std::string& text) {
  std::vector<std::string_view> out;
  std::string_view rest(text);
  if (rest.starts_with('/')) out.emplace_back("/");
  bool first = true;
  while (!rest.empty()) {
    const std::size_t cut = rest.find('/');
    const std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    // A leading "." of a relative path is a component; inner ones are not.
    if (!part.empty() && (part != "." || (first && out.empty()))) out.push_back(part);
    if (!part.empty()) first = false;
  }
  return out;
}

}  // namespace

bool paths_equal_by_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  // The generic form: '/' between components on every system.
  return components(a.generic_string()) == components(b.generic_string());
}

}  // namespace telvo::orchestrator
