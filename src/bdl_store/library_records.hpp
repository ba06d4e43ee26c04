// The payloads and results of the three repeatable library commands (card removal, local-entry
// removal, entry metadata update), their validity rules, and their JSON text: the compact text
// of a payload is the command's fingerprint, and the text of a result is what a repeated command
// answers, so the writers must give the same bytes for equal records, run after run.
//
// The commands (bdl_store/library_cards.hpp, bdl_store/library_entry_metadata.hpp) apply the
// rules before they touch the database; the library routes may call them too. Refusals travel
// as BdlError::InvalidEvent with the reason texts below, which callers match exactly.
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "core/json_record.hpp"

namespace telvo::bdl_store {

// Reasons of BdlError::InvalidEvent shared by the library commands.
inline constexpr std::string_view kInvalidParams = "invalid_params";
inline constexpr std::string_view kRecordConflict = "record_conflict";
inline constexpr std::string_view kCardNotFound = "card_not_found";
inline constexpr std::string_view kEntryNotLocal = "entry_not_local";
inline constexpr std::string_view kMetadataConflict = "metadata_conflict";

// One card of the library view: kind "product" (id a product id) or "entry" (a warehouse item id).
struct LibraryCardTarget {
  std::string kind;
  std::string id;
  friend bool operator==(const LibraryCardTarget&, const LibraryCardTarget&) = default;
};
TELVO_JSON_DECLARE_RECORD(LibraryCardTarget);

// Payload and result of the card removal; schema version "0.2".
struct RemoveLibraryCards {
  std::string schema_version;
  std::vector<LibraryCardTarget> targets;
  friend bool operator==(const RemoveLibraryCards&, const RemoveLibraryCards&) = default;
};
TELVO_JSON_DECLARE_RECORD(RemoveLibraryCards);

// Payload of the local-entry removal; schema version "0.1".
struct RemoveLocalEntries {
  std::string schema_version;
  std::vector<std::string> entry_ids;
  friend bool operator==(const RemoveLocalEntries&, const RemoveLocalEntries&) = default;
};
TELVO_JSON_DECLARE_RECORD(RemoveLocalEntries);

// Result of the local-entry removal: schema version "0.1" and the ids in the command's order.
struct RemovedLocalEntries {
  std::string schema_version;
  std::vector<std::string> entry_ids;
  friend bool operator==(const RemovedLocalEntries&, const RemovedLocalEntries&) = default;
};
TELVO_JSON_DECLARE_RECORD(RemovedLocalEntries);

// The metadata of one local entry (a warehouse item of kind "imported_material").
struct LibraryEntryMetadata {
  std::string schema_version;
  std::string entry_id;
  std::uint64_t revision = 0;  // 0 while the entry has no metadata row
  std::string display_name;
  std::optional<std::string> product_id;
  std::optional<std::string> thumbnail_ref;
  friend bool operator==(const LibraryEntryMetadata&, const LibraryEntryMetadata&) = default;
};
TELVO_JSON_DECLARE_RECORD(LibraryEntryMetadata);

// Payload of the metadata update; an absent product or thumbnail clears the stored one.
struct LibraryEntryMetadataUpdate {
  std::string schema_version;
  std::string entry_id;
  std::uint64_t expected_revision = 0;
  std::string display_name;
  std::optional<std::string> product_id;
  std::optional<std::string> thumbnail_ref;
  friend bool operator==(const LibraryEntryMetadataUpdate&,
                         const LibraryEntryMetadataUpdate&) = default;
};
TELVO_JSON_DECLARE_RECORD(LibraryEntryMetadataUpdate);

// ---- Validity rules ---------------------------------------------------------------------------

// 1 to 128 bytes of ASCII letters, digits, "-", ".", ":" and "_".
bool is_library_identifier(std::string_view text);
// "telvo-img://local/" followed by exactly 64 lowercase hexadecimal digits.
bool is_thumbnail_reference(std::string_view text);
// UTF-8 with at least one character that is not White_Space, at most 500 scalar values, none
// below U+0020 and none from U+007F to U+009F.
bool is_display_name(std::string_view text);

inline constexpr std::size_t kMaxCommandTargets = 200;
// The next revision must stay at or below 2^53 - 1.
inline constexpr std::uint64_t kMaxExpectedRevision = 9007199254740990;

// The rules each command applies to its payload and command id; any failure is InvalidEvent
// "invalid_params".
BdlResult<void> check_remove_library_cards(const RemoveLibraryCards& payload,
                                           std::string_view command_id);
BdlResult<void> check_remove_local_entries(const RemoveLocalEntries& payload,
                                           std::string_view command_id);
BdlResult<void> check_library_entry_metadata_update(const LibraryEntryMetadataUpdate& payload,
                                                    std::string_view command_id);

// ---- JSON text ----------------------------------------------------------------------------------

// Compact, keys in field order, an absent optional written as null. A writer failure is Json.
BdlResult<std::string> serialize_remove_library_cards(const RemoveLibraryCards& record);
BdlResult<std::string> serialize_removed_local_entries(const RemoveLocalEntries& record);
BdlResult<std::string> serialize_removed_local_entries(const RemovedLocalEntries& record);
BdlResult<std::string> serialize_library_entry_metadata(const LibraryEntryMetadata& record);
BdlResult<std::string> serialize_library_entry_metadata_update(
    const LibraryEntryMetadataUpdate& record);

// Strict readers of stored texts; failures are Json with the reader's message. They give back
// what was stored and check none of the validity rules. RemoveLibraryCards and its targets
// refuse unknown keys; the other two skip them.
BdlResult<RemoveLibraryCards> parse_remove_library_cards(std::string_view text);
BdlResult<RemovedLocalEntries> parse_removed_local_entries(std::string_view text);
BdlResult<LibraryEntryMetadata> parse_library_entry_metadata(std::string_view text);

}  // namespace telvo::bdl_store
