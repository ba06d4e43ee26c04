// Inside the library database: the row readers of warehouse items, local artifacts and artifact
// copies that the warehouse, artifact, download and managed-file operations share. They run on
// the connection that the calling operation has already locked and never lock again. Only files
// of src/bdl_store include this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/packed_copy.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "bdl_store/warehouse_values.hpp"

namespace telvo::core {
class Connection;
class Statement;
}  // namespace telvo::core

namespace telvo::bdl_store {

// An SQLite constraint violation (uniqueness, CHECK, NOT NULL, foreign key).
bool is_constraint_violation(const BdlError& error);

// A stored size: negative is CorruptValue `field` with the number in decimal.
BdlResult<std::uint64_t> convert_stored_size(std::int64_t size, std::string_view field);

// The warehouse_items row of one id, or absent; all rows by warehouse_item_id.
BdlResult<std::optional<WarehouseItem>> query_warehouse_item_row(core::Connection& db,
                                                                 std::string_view item_id);
BdlResult<std::vector<WarehouseItem>> collect_warehouse_item_rows(core::Connection& db);

// A card's artifact from the stored columns, converted in the order state, size, role.
BdlResult<WarehouseArtifactRef> convert_artifact_ref(std::string relative_path, std::string artifact_sha256,
                                                     std::string_view inspection_state, std::int64_t size,
                                                     std::string_view role);
// A card of the item without its artifacts (the item's own mode parsed, and the effective mode).
BdlResult<WarehouseEntryCard> warehouse_entry_card(WarehouseItem item, ArtifactMode default_mode);

// The local_artifacts row of one identity converted to a LocalArtifact (size first, then the
// inspection state), or absent.
BdlResult<std::optional<LocalArtifact>> read_local_artifact_row(core::Connection& db,
                                                                std::string_view artifact_sha256);

// Seven artifact_copies columns from `first`: copy_id, warehouse_item_id, artifact_sha256,
// relative_path, stored_path, role, created_at.
BdlResult<RawArtifactCopyRow> read_raw_copy_columns(const core::Statement& statement, int first);
// The same columns packed into one copy, its role parsed (CorruptValue `role_field`) once every
// column is read.
BdlResult<PackedCopy> read_packed_copy_columns(const core::Statement& statement, int first,
                                               std::string_view role_field);

// The copies that `condition` (a WHERE clause, with an ORDER BY when wanted, over its one
// parameter ?1) selects, converted (the first bad role fails the list).
BdlResult<std::vector<ArtifactCopy>> collect_artifact_copies_matching(core::Connection& db,
                                                                      std::string_view condition,
                                                                      std::string_view parameter);
// The copies of one item by relative path, converted (the first bad role fails the list).
BdlResult<std::vector<ArtifactCopy>> collect_artifact_copies(core::Connection& db,
                                                             std::string_view item_id);

}  // namespace telvo::bdl_store
