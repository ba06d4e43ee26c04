// Removed library cards and removed local entries: the user's presentation decisions. A removal
// adds a row and deletes nothing; products, warehouse items, artifacts and files stay. Both
// removals are repeatable commands: the same command id with the same payload answers the
// stored result and writes nothing, with another payload it fails ("record_conflict").
//
// Callers: the library routes run the commands with the current time; the library views,
// downloads, recipe selection drafts and the Kelm adapter read the removed sets. Operations of
// BdlStore; any thread (the store serialises them).
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/library_records.hpp"
#include "core/text_keyed.hpp"

namespace telvo::bdl_store {

class BdlStore;

using RemovedIdSet = core::TextSet;

// Refusals (InvalidEvent): "invalid_params" (before anything is locked), "record_conflict",
// "card_not_found" (a product or warehouse item that does not exist; an entry card may name an
// item of any kind). A card removed again keeps its first removed_at.
BdlResult<RemoveLibraryCards> remove_library_cards(BdlStore& store,
                                                   const RemoveLibraryCards& payload,
                                                   std::string_view command_id,
                                                   std::string_view now);

// Refusals: InvalidEvent "invalid_params", "record_conflict", "entry_not_local" (an item that
// is not of kind "imported_material"); UnknownWarehouseItem for an id without an item.
BdlResult<RemovedLocalEntries> remove_local_entries(BdlStore& store,
                                                    const RemoveLocalEntries& payload,
                                                    std::string_view command_id,
                                                    std::string_view now);

// Product ids whose product card is removed.
BdlResult<RemovedIdSet> list_removed_product_card_ids(BdlStore& store);
// Warehouse item ids removed as local entries or whose entry card is removed.
BdlResult<RemovedIdSet> list_removed_local_entry_ids(BdlStore& store);

}  // namespace telvo::bdl_store
