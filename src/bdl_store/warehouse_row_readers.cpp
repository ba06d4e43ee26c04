#include "bdl_store/warehouse_row_readers.hpp"

#include <utility>

#include "bdl_store/store_internal.hpp"
#include "core/reorder.hpp"

namespace telvo::bdl_store {

bool is_constraint_violation(const BdlError& error) {
  return error.kind == BdlErrorKind::Database && error.sqlite_code == core::sqlite_code::Constraint;
}

BdlResult<std::uint64_t> convert_stored_size(std::int64_t size, std::string_view field) {
  if (size < 0)
    return unexpected(BdlError::corrupt_value(std::string(field), std::to_string(size)));
  return static_cast<std::uint64_t>(size);
}

namespace {

constexpr std::string_view kItemColumns =
    "SELECT warehouse_item_id, display_name, folder_name, kind, artifact_mode, created_at "
    "FROM warehouse_items ";

BdlResult<WarehouseItem> read_item_columns(const core::Statement& statement) {
  WarehouseItem item;
  TELVO_TRY(item.warehouse_item_id, statement.read_text(0));
  TELVO_TRY(item.display_name, statement.read_text(1));
  TELVO_TRY(item.folder_name, statement.read_text(2));
  TELVO_TRY(item.kind, statement.read_text(3));
  TELVO_TRY(item.artifact_mode, statement.read_optional_text(4));
  TELVO_TRY(item.created_at, statement.read_text(5));
  return item;
}

}  // namespace

BdlResult<std::optional<WarehouseItem>> query_warehouse_item_row(core::Connection& db,
                                                                 std::string_view item_id) {
  TELVO_TRY(core::Statement statement,
            db.query(std::string(kItemColumns) + "WHERE warehouse_item_id = ?1", item_id));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return std::optional<WarehouseItem>();
  TELVO_TRY(WarehouseItem item, read_item_columns(statement));
  return std::optional<WarehouseItem>(std::move(item));
}

// Read in table order and sorted here: SQLite would walk the id index and look up each row.
BdlResult<std::vector<WarehouseItem>> collect_warehouse_item_rows(core::Connection& db) {
  TELVO_TRY(core::Statement statement, db.query(kItemColumns));
  TELVO_TRY(std::vector<WarehouseItem> items,
            core::collect_rows(statement, [&] { return read_item_columns(statement); }));
  const core::LargeVector<core::TextSortKey> keys =
      core::sorted_text_keys(std::span<const WarehouseItem>(items),
                             [](const WarehouseItem& item) -> std::string_view { return item.warehouse_item_id; });
  std::vector<std::size_t> from;
  from.reserve(keys.size());
  for (const core::TextSortKey& key : keys) from.push_back(key.position);
  core::move_into_order(items, std::move(from));
  return items;
}

BdlResult<std::optional<LocalArtifact>> read_local_artifact_row(core::Connection& db,
                                                                std::string_view artifact_sha256) {
  TELVO_TRY(core::Statement statement,
            db.query("SELECT artifact_sha256, size_bytes, suggested_file_name, "
                     "inspection_state, rejection_reason, inspected_at, download_id, "
                     "first_seen_at FROM local_artifacts WHERE artifact_sha256 = ?1",
                     artifact_sha256));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return std::optional<LocalArtifact>();
  LocalArtifact artifact;
  TELVO_TRY(artifact.artifact_sha256, statement.read_text(0));
  TELVO_TRY(std::int64_t size, statement.read_int64(1));
  TELVO_TRY(artifact.suggested_file_name, statement.read_optional_text(2));
  TELVO_TRY(std::string state, statement.read_text(3));
  TELVO_TRY(artifact.rejection_reason, statement.read_optional_text(4));
  TELVO_TRY(artifact.inspected_at, statement.read_optional_text(5));
  TELVO_TRY(artifact.download_id, statement.read_optional_text(6));
  TELVO_TRY(artifact.first_seen_at, statement.read_text(7));
  TELVO_TRY(artifact.size_bytes, convert_stored_size(size, "artifact size"));
  TELVO_TRY(artifact.inspection_state, parse_inspection_state(state));
  return std::optional<LocalArtifact>(std::move(artifact));
}

BdlResult<RawArtifactCopyRow> read_raw_copy_columns(const core::Statement& statement, int first) {
  RawArtifactCopyRow row;
  TELVO_TRY(row.copy_id, statement.read_text(first));
  TELVO_TRY(row.warehouse_item_id, statement.read_text(first + 1));
  TELVO_TRY(row.artifact_sha256, statement.read_text(first + 2));
  TELVO_TRY(row.relative_path, statement.read_text(first + 3));
  TELVO_TRY(row.stored_path, statement.read_text(first + 4));
  TELVO_TRY(row.role, statement.read_text(first + 5));
  TELVO_TRY(row.created_at, statement.read_text(first + 6));
  return row;
}

BdlResult<PackedCopy> read_packed_copy_columns(const core::Statement& statement, int first,
                                               std::string_view role_field) {
  // Views into the row: each stays valid until the statement steps again.
  std::string_view texts[7];
  for (int i = 0; i < 7; ++i) {
    TELVO_TRY(texts[i], statement.read_text_view(first + i));
  }
  TELVO_TRY(const CopyRole role, parse_copy_role(texts[5], role_field));
  return PackedCopy(texts[0], texts[1], texts[2], texts[3], texts[4], role, texts[6]);
}

BdlResult<std::vector<ArtifactCopy>> collect_artifact_copies_matching(core::Connection& db,
                                                                      std::string_view condition,
                                                                      std::string_view parameter) {
  const std::string sql =
      "SELECT copy_id, warehouse_item_id, artifact_sha256, relative_path, stored_path, role, created_at "
      "FROM artifact_copies " +
      std::string(condition);
  TELVO_TRY(core::Statement statement, db.query(sql, parameter));
  TELVO_TRY(std::vector<RawArtifactCopyRow> rows,
            core::collect_rows(statement, [&] { return read_raw_copy_columns(statement, 0); }));
  return map_artifact_copy_rows(std::move(rows));
}

BdlResult<std::vector<ArtifactCopy>> collect_artifact_copies(core::Connection& db,
                                                             std::string_view item_id) {
  return collect_artifact_copies_matching(db, "WHERE warehouse_item_id = ?1 ORDER BY relative_path", item_id);
}

}  // namespace telvo::bdl_store
