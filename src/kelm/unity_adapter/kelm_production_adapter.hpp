// What the Kelm production adapter writes and checks at the editor boundary: the material digest
// cache document, the acceptance of the editor's `sdkReview`, the editor's error list and
// save-and-close receipt, path texts, the identity of a material source, and the small list
// builders that shape the adapter's requests and messages.
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bdl_store/warehouse_values.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "orchestrator/diagnostic.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::kelm {

// ---- Digest cache ---------------------------------------------------------------------------

struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t modified_secs = 0;
  std::uint32_t modified_nanos = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
TELVO_JSON_DECLARE_RECORD(FileStamp);

struct HashEntry {
  FileStamp stamp;
  std::string sha256;
  friend bool operator==(const HashEntry&, const HashEntry&) = default;
};
TELVO_JSON_DECLARE_RECORD(HashEntry);

using HashCache = std::map<std::string, HashEntry>;

// The content of "material-hashes.json".
struct HashDocument {
  std::uint8_t version = 1;
  HashCache entries;
  friend bool operator==(const HashDocument&, const HashDocument&) = default;
};
TELVO_JSON_DECLARE_RECORD(HashDocument);

inline constexpr std::size_t kMaxHashEntries = 8192;
inline constexpr std::size_t kMaxHashDocumentBytes = 4194304;

// The digest cache document straight from its bytes (every string UTF-8); errors carry
// " at line L column C".
Result<HashDocument, json::ReadError> parse_hash_document(std::string_view bytes);

// The cache a stored document gives: empty unless it is at most 4 MiB, reads as a HashDocument of
// version 1 with at most 8,192 entries; entries whose key or digest is not 64 lower-case hex
// digits, or whose nanoseconds exceed 999,999,999, are dropped.
HashCache read_hash_cache(std::string_view bytes);

// Removes the entries with the smallest keys until at most 8,192 remain.
void evict_hash_entries(HashCache& cache);

// The compact text of the document (version 1), or none when it would exceed 4 MiB.
std::optional<std::string> hash_document_text(const HashCache& cache);

// ---- Editor receipts ------------------------------------------------------------------------

// The `sdkReview` value as received when it passes every rule, none otherwise.
std::optional<json::Value> validate_sdk_review(const json::Value* sdk_review);

// The first 32 string elements of the receipt's "errors" array.
std::vector<std::string> collect_editor_errors(const json::Value& receipt);

// Whether a save-and-close counts as done; `receipt` is null when it could not be read.
bool close_receipt_accepted(const orchestrator::EditorCloseResult* receipt);

// ---- Paths and identities -------------------------------------------------------------------

// The path's text as a JSON string; "path contains invalid UTF-8 characters" when it is not text.
Result<json::Value, json::WriteError> path_text(const std::filesystem::path& path);

// [n0, n1, n2, n3, texts, path text, n4, stamp or null].
Result<json::Value, json::WriteError> material_source_identity(const std::array<std::uint64_t, 4>& numbers,
                                                                const std::vector<std::string>& texts,
                                                                const std::filesystem::path& path,
                                                                std::uint64_t number,
                                                                const std::optional<FileStamp>& stamp);

// ---- List builders --------------------------------------------------------------------------

// One material import item: a stored copy and, when chosen, its place in the work project.
struct MaterialImportItem {
  bdl_store::ArtifactCopy copy;
  std::optional<std::string> import_location;
};

// Texts after "booth:" of the keys that begin with it; order and repeats kept.
std::vector<std::string> product_ids_from_keys(const std::vector<std::string>& product_keys);

// Name -> version of the members of a manifest's "locked" object that hold a string "version".
std::map<std::string, std::string> locked_package_versions(const json::Value& locked);

// Each path and its parent folders, deepest first, whose first component is "Assets" (not
// "Assets" itself); duplicates kept.
std::vector<std::string> folders_below_assets(const std::vector<std::string>& paths);

// The third "/"-component of each preview path, as a set.
std::set<std::string> preview_names(const std::vector<std::string>& preview_paths);

// The diagnostics' messages joined by line feeds.
std::string bridge_failure_text(const std::vector<orchestrator::Diagnostic>& diagnostics);

// The names of a run's first three sources.
std::vector<std::string> run_source_names(const std::vector<orchestrator::PreparedSource>& sources);

// The distinct warehouse item ids of the items.
std::set<std::string> warehouse_items_to_look_up(const std::vector<MaterialImportItem>& items);

// The anchor texts of a product's downloadables, in listing order.
std::vector<std::string> download_labels(const std::vector<std::pair<std::int64_t, std::string>>& downloadables);

// Warehouse item id -> copy id up to its last "-", "/", the import location with "\" as "/";
// items without a location skipped; a later item wins.
std::map<std::string, std::string> imported_material_map(const std::vector<MaterialImportItem>& items);

// The entries of a table at the selected places, in table order.
template <typename Entry>
std::vector<Entry> entries_in_table_order(const std::vector<Entry>& table, const std::set<std::size_t>& selected) {
  std::vector<Entry> out;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (selected.contains(i)) out.push_back(table[i]);
  }
  return out;
}

// Two detections of known-package indices merged into one ascending set.
std::set<std::size_t> merge_known_package_indices(const std::vector<std::size_t>& first,
                                                  const std::vector<std::size_t>& second);

template <typename V>
std::set<std::string> key_set(const std::map<std::string, V>& map) {
  std::set<std::string> keys;
  for (const auto& kv : map) keys.insert(keys.end(), kv.first);
  return keys;
}
// The configured package requests of a new work project, by ascending name.
std::vector<std::pair<std::string, std::optional<std::string>>> package_requests(
    const std::map<std::string, std::optional<std::string>>& configured);

// Drops the items without a location whose relative path is "expanded/" + a member excluded for
// their warehouse item; the rest keep their order.
void filter_material_import_items(std::vector<MaterialImportItem>& items,
                                  const std::set<std::pair<std::string, std::string>>& excluded_members);

}  // namespace telvo::kelm
