// Warehouse items and artifact modes: creating an item, its own artifact mode and the global
// default mode, and the two read models of the warehouse (the listing of every entry as a card
// and the detail of one entry with its inspection facts), with their wire records.
//
// Operations of BdlStore; any thread (the store serialises them). The records are plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/warehouse_values.hpp"
#include "core/json_record.hpp"

namespace telvo::bdl_store {

class BdlStore;

// The state of an artifact as the front end sees it; never stored.
enum class ArtifactState : std::uint8_t { Pending, Clean, Quarantined };
TELVO_JSON_DECLARE_ENUM(ArtifactState);

// Untrusted and Inspected are Pending, Admitted is Clean, Rejected is Quarantined.
ArtifactState artifact_state_of(InspectionState state);

struct WarehouseArtifactRef {
  std::string relative_path;
  std::string artifact_sha256;
  ArtifactState state = ArtifactState::Pending;
  std::uint64_t size_bytes = 0;
  CopyRole role = CopyRole::Original;
  friend bool operator==(const WarehouseArtifactRef&, const WarehouseArtifactRef&) = default;
};
TELVO_JSON_DECLARE_RECORD(WarehouseArtifactRef);

struct WarehouseEntryCard {
  std::string warehouse_item_id;
  std::string folder_name;
  std::string display_name;
  std::string kind;
  std::optional<ArtifactMode> artifact_mode;  // the item's own mode
  ArtifactMode effective_artifact_mode = ArtifactMode::UseOriginalUnitypackage;
  std::string created_at;
  std::vector<WarehouseArtifactRef> artifacts;  // by relative path
  friend bool operator==(const WarehouseEntryCard&, const WarehouseEntryCard&) = default;
};
TELVO_JSON_DECLARE_RECORD(WarehouseEntryCard);

struct WarehouseArtifactFact {
  std::string relative_path;
  std::string artifact_sha256;
  ArtifactState state = ArtifactState::Pending;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> suggested_file_name;
  std::optional<std::string> inspected_at;
  std::optional<std::string> rejection_reason;
  bool source_correlated = false;               // mapped_product_ids is not empty
  std::vector<std::string> mapped_product_ids;  // ascending
  CopyRole role = CopyRole::Original;
  friend bool operator==(const WarehouseArtifactFact&, const WarehouseArtifactFact&) = default;
};
TELVO_JSON_DECLARE_RECORD(WarehouseArtifactFact);

struct WarehouseEntryDetail {
  std::string warehouse_item_id;
  std::string folder_name;
  std::string display_name;
  std::string kind;
  std::optional<ArtifactMode> artifact_mode;
  ArtifactMode effective_artifact_mode = ArtifactMode::UseOriginalUnitypackage;
  std::string created_at;
  std::vector<WarehouseArtifactFact> artifacts;  // by relative path
  friend bool operator==(const WarehouseEntryDetail&, const WarehouseEntryDetail&) = default;
};
TELVO_JSON_DECLARE_RECORD(WarehouseEntryDetail);

// A new item "whi-<clock digits>" whose folder name is its id, without a mode of its own. A
// blank display name is InvalidEvent "warehouse display name" (checked first), a kind other
// than the two stored texts InvalidEvent "warehouse item kind".
BdlResult<WarehouseItem> insert_warehouse_item(BdlStore& store, std::string_view display_name,
                                               std::string_view kind, std::string_view created_at);

// Deletes the imported item whose folder is `folder_name` when nothing of it was recorded: no
// artifact copy, no entry metadata, no removal. True when it was deleted; false when there is no
// such item or something refers to it. For the start-up recovery of an import killed before its
// first file was recorded.
BdlResult<bool> delete_unrecorded_imported_item(BdlStore& store, std::string_view folder_name);

// Sets (or, with none, clears) the item's own mode; UnknownWarehouseItem without such an item.
BdlResult<void> set_warehouse_item_artifact_mode(BdlStore& store,
                                                 std::string_view warehouse_item_id,
                                                 std::optional<ArtifactMode> mode);

// The bdl_meta key "warehouse_global_default_mode": stored (returned as written) and read back
// (absent until first set).
BdlResult<ArtifactMode> set_warehouse_global_default_mode(BdlStore& store, ArtifactMode mode);
BdlResult<std::optional<ArtifactMode>> read_warehouse_global_default_mode(BdlStore& store);

// One card per item in warehouse_item_id order; `default_mode` is the effective mode of items
// without their own. The first corrupt copy or item row fails the whole listing.
BdlResult<std::vector<WarehouseEntryCard>> list_warehouse_entries(BdlStore& store,
                                                                  ArtifactMode default_mode);

// Absent when there is no such item.
BdlResult<std::optional<WarehouseEntryDetail>> get_warehouse_entry_detail(
    BdlStore& store, std::string_view warehouse_item_id, ArtifactMode default_mode);

// The details of several entries in the order given (absent for an unknown id), read under one
// lock and in one read transaction, so that they show one state of the database. A failure ends
// the reading: `details` holds the entries read before it and `failure` says why.
struct WarehouseEntryDetails {
  std::vector<std::optional<WarehouseEntryDetail>> details;
  std::optional<BdlError> failure;
};
WarehouseEntryDetails get_warehouse_entry_details(BdlStore& store, std::span<const std::string> warehouse_item_ids,
                                                  ArtifactMode default_mode);

}  // namespace telvo::bdl_store
