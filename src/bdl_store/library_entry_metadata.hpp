// Metadata of local library entries (warehouse items of kind "imported_material"): the display
// name, kept on the warehouse item, and the product assignment and thumbnail reference, kept in
// library_entry_metadata under a revision that rises by one with each accepted update. An entry
// without a metadata row reads with revision 0.
//
// The update is a repeatable command: the same command id with the same payload answers the
// result stored the first time; with another payload, or when the entry's revision is no longer
// the expected one, it fails with "metadata_conflict". Callers: the library routes, the library
// views and the Kelm adapter. Operations of BdlStore; any thread.
#pragma once

#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/library_records.hpp"

namespace telvo::bdl_store {

class BdlStore;

// Refusals: InvalidEvent "invalid_params" (an id that is not a library identifier) and
// "entry_not_local"; UnknownWarehouseItem.
BdlResult<LibraryEntryMetadata> get_library_entry_metadata(BdlStore& store,
                                                           std::string_view entry_id);

// Every entry that has a metadata row, in no particular order; the first failing entry fails
// the listing.
BdlResult<std::vector<LibraryEntryMetadata>> list_library_entry_metadata(BdlStore& store);

// Refusals: InvalidEvent "invalid_params" (before anything is locked), "metadata_conflict",
// "entry_not_local"; UnknownWarehouseItem; UnknownProduct for a product id without a product.
BdlResult<LibraryEntryMetadata> update_library_entry_metadata(
    BdlStore& store, const LibraryEntryMetadataUpdate& payload, std::string_view command_id,
    std::string_view now);

}  // namespace telvo::bdl_store
