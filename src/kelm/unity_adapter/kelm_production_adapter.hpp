// What the Kelm production adapter writes and checks at the editor boundary: the material digest
// cache document, the acceptance of the editor's `sdkReview`, the editor's error list and
// save-and-close receipt, path texts, and the small list builders that shape the adapter's
// requests and messages.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "core/json_value.hpp"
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

// ---- List builders --------------------------------------------------------------------------

// The third "/"-component of each preview path, as a set.
std::set<std::string> preview_names(const std::vector<std::string>& preview_paths);

}  // namespace telvo::kelm
