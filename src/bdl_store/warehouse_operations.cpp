#include "bdl_store/warehouse_operations.hpp"

#include <unordered_map>
#include <utility>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/store_internal.hpp"
#include "bdl_store/warehouse_row_readers.hpp"
#include "core/json_codec.hpp"
#include "core/unicode_text.hpp"

namespace telvo::bdl_store {

TELVO_JSON_ENUM(ArtifactState, "pending", "clean", "quarantined")

TELVO_JSON_RECORD(WarehouseArtifactRef, "WarehouseArtifactRef", refuse_unknown,
                  field<&R::relative_path>("relativePath"),
                  field<&R::artifact_sha256>("artifactSha256"), field<&R::state>("state"),
                  field<&R::size_bytes>("sizeBytes"), field<&R::role>("role"))

TELVO_JSON_RECORD(WarehouseEntryCard, "WarehouseEntryCard", refuse_unknown,
                  field<&R::warehouse_item_id>("warehouseItemId"),
                  field<&R::folder_name>("folderName"), field<&R::display_name>("displayName"),
                  field<&R::kind>("kind"), field<&R::artifact_mode>("artifactMode"),
                  field<&R::effective_artifact_mode>("effectiveArtifactMode"),
                  field<&R::created_at>("createdAt"), field<&R::artifacts>("artifacts"))

TELVO_JSON_RECORD(WarehouseArtifactFact, "WarehouseArtifactFact", refuse_unknown,
                  field<&R::relative_path>("relativePath"),
                  field<&R::artifact_sha256>("artifactSha256"), field<&R::state>("state"),
                  field<&R::size_bytes>("sizeBytes"),
                  field<&R::suggested_file_name>("suggestedFileName"),
                  field<&R::inspected_at>("inspectedAt"),
                  field<&R::rejection_reason>("rejectionReason"),
                  field<&R::source_correlated>("sourceCorrelated"),
                  field<&R::mapped_product_ids>("mappedProductIds"), field<&R::role>("role"))

TELVO_JSON_RECORD(WarehouseEntryDetail, "WarehouseEntryDetail", refuse_unknown,
                  field<&R::warehouse_item_id>("warehouseItemId"),
                  field<&R::folder_name>("folderName"), field<&R::display_name>("displayName"),
                  field<&R::kind>("kind"), field<&R::artifact_mode>("artifactMode"),
                  field<&R::effective_artifact_mode>("effectiveArtifactMode"),
                  field<&R::created_at>("createdAt"), field<&R::artifacts>("artifacts"))

ArtifactState artifact_state_of(InspectionState state) {
  switch (state) {
    case InspectionState::Admitted:
      return ArtifactState::Clean;
    case InspectionState::Rejected:
      return ArtifactState::Quarantined;
    case InspectionState::Untrusted:
    case InspectionState::Inspected:
      break;
  }
  return ArtifactState::Pending;
}

namespace {

constexpr std::string_view kGlobalModeKey = "warehouse_global_default_mode";

// The columns shared by cards and facts, converted in the order state, size, role.
struct ConvertedArtifactColumns {
  ArtifactState state = ArtifactState::Pending;
  std::uint64_t size_bytes = 0;
  CopyRole role = CopyRole::Original;
};

BdlResult<ConvertedArtifactColumns> convert_artifact_columns(std::string_view state, std::int64_t size,
                                                             std::string_view role) {
  ConvertedArtifactColumns columns;
  TELVO_TRY(InspectionState inspection, parse_inspection_state(state));
  columns.state = artifact_state_of(inspection);
  TELVO_TRY(columns.size_bytes, convert_stored_size(size, "artifact size"));
  TELVO_TRY(columns.role, parse_copy_role(role));
  return columns;
}

// The item's own mode parsed, and the effective mode.
struct ItemModes {
  std::optional<ArtifactMode> own;
  ArtifactMode effective = ArtifactMode::UseOriginalUnitypackage;
};

BdlResult<ItemModes> item_modes(const WarehouseItem& item, ArtifactMode default_mode) {
  ItemModes modes;
  if (item.artifact_mode) {
    TELVO_TRY(ArtifactMode own, parse_artifact_mode(*item.artifact_mode));
    modes.own = own;
  }
  modes.effective = modes.own.value_or(default_mode);
  return modes;
}

// Every copy with its artifact, grouped by item id in (item, relative path) order.
using RefsByItem = std::unordered_map<std::string, std::vector<WarehouseArtifactRef>>;

BdlResult<RefsByItem> collect_warehouse_artifact_ref_rows(core::Connection& db) {
  TELVO_TRY(core::Statement statement,
            db.query("SELECT c.warehouse_item_id, c.relative_path, c.artifact_sha256, "
                     "a.inspection_state, a.size_bytes, c.role "
                     "FROM artifact_copies c "
                     "JOIN local_artifacts a ON a.artifact_sha256 = c.artifact_sha256 "
                     "ORDER BY c.warehouse_item_id, c.relative_path"));
  RefsByItem refs;
  for (;;) {
    TELVO_TRY(core::Step row, statement.step());
    if (row == core::Step::Done) break;
    TELVO_TRY(std::string item_id, statement.read_text(0));
    TELVO_TRY(std::string relative_path, statement.read_text(1));
    TELVO_TRY(std::string sha, statement.read_text(2));
    TELVO_TRY(std::string state, statement.read_text(3));
    TELVO_TRY(std::int64_t size, statement.read_int64(4));
    TELVO_TRY(std::string role, statement.read_text(5));
    TELVO_TRY(WarehouseArtifactRef ref, convert_artifact_ref(std::move(relative_path), std::move(sha), state, size, role));
    refs[item_id].push_back(std::move(ref));
  }
  return refs;
}

BdlResult<std::vector<std::string>> collect_mapped_product_id_rows(
    core::Connection& db, std::string_view artifact_sha256) {
  TELVO_TRY(core::Statement statement, db.query("SELECT product_id FROM artifact_mappings "
                                                "WHERE artifact_sha256 = ?1 ORDER BY product_id",
                                                artifact_sha256));
  return core::collect_rows(statement, [&] { return statement.read_text(0); });
}

BdlResult<std::vector<WarehouseArtifactFact>> collect_warehouse_artifact_fact_rows(
    core::Connection& db, std::string_view item_id) {
  TELVO_TRY(core::Statement statement,
            db.query("SELECT c.relative_path, c.artifact_sha256, a.inspection_state, "
                     "a.size_bytes, a.suggested_file_name, a.inspected_at, "
                     "a.rejection_reason, c.role FROM artifact_copies c "
                     "JOIN local_artifacts a ON a.artifact_sha256 = c.artifact_sha256 "
                     "WHERE c.warehouse_item_id = ?1 ORDER BY c.relative_path",
                     item_id));
  std::vector<WarehouseArtifactFact> facts;
  for (;;) {
    TELVO_TRY(core::Step row, statement.step());
    if (row == core::Step::Done) break;
    WarehouseArtifactFact fact;
    TELVO_TRY(fact.relative_path, statement.read_text(0));
    TELVO_TRY(fact.artifact_sha256, statement.read_text(1));
    TELVO_TRY(std::string state, statement.read_text(2));
    TELVO_TRY(std::int64_t size, statement.read_int64(3));
    TELVO_TRY(fact.suggested_file_name, statement.read_optional_text(4));
    TELVO_TRY(fact.inspected_at, statement.read_optional_text(5));
    TELVO_TRY(fact.rejection_reason, statement.read_optional_text(6));
    TELVO_TRY(std::string role, statement.read_text(7));
    TELVO_TRY(fact.mapped_product_ids, collect_mapped_product_id_rows(db, fact.artifact_sha256));
    TELVO_TRY(ConvertedArtifactColumns columns, convert_artifact_columns(state, size, role));
    fact.state = columns.state;
    fact.size_bytes = columns.size_bytes;
    fact.role = columns.role;
    fact.source_correlated = !fact.mapped_product_ids.empty();
    facts.push_back(std::move(fact));
  }
  return facts;
}

}  // namespace

BdlResult<WarehouseItem> insert_warehouse_item(BdlStore& store, std::string_view display_name,
                                               std::string_view kind, std::string_view created_at) {
  if (core::is_blank_text(display_name)) {
    return unexpected(BdlError::invalid_event("warehouse display name"));
  }
  if (kind != "imported_material" && kind != "downloaded_material") {
    return unexpected(BdlError::invalid_event("warehouse item kind"));
  }
  TELVO_TRY(std::string id, make_clock_id(kWarehouseItemIdPrefix));
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY_VOID(
      db->run("INSERT INTO warehouse_items (warehouse_item_id, display_name, "
              "folder_name, kind, created_at) VALUES (?1, ?2, ?1, ?3, ?4)",
              id, display_name, kind, created_at));
  return WarehouseItem{id,           std::string(display_name), id, std::string(kind),
                       std::nullopt, std::string(created_at)};
}

BdlResult<bool> delete_unrecorded_imported_item(BdlStore& store, std::string_view folder_name) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(std::int64_t deleted,
            db->run("DELETE FROM warehouse_items WHERE folder_name = ?1 AND kind = 'imported_material' "
                    "AND NOT EXISTS (SELECT 1 FROM artifact_copies "
                    "WHERE warehouse_item_id = warehouse_items.warehouse_item_id) "
                    "AND NOT EXISTS (SELECT 1 FROM library_entry_metadata "
                    "WHERE warehouse_item_id = warehouse_items.warehouse_item_id) "
                    "AND NOT EXISTS (SELECT 1 FROM removed_local_entries "
                    "WHERE warehouse_item_id = warehouse_items.warehouse_item_id)",
                    folder_name));
  return deleted == 1;
}

BdlResult<void> set_warehouse_item_artifact_mode(BdlStore& store,
                                                 std::string_view warehouse_item_id,
                                                 std::optional<ArtifactMode> mode) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  const core::SqlValue stored = mode ? core::SqlValue(artifact_mode_text(*mode)) : core::SqlValue(core::SqlNull{});
  TELVO_TRY(std::int64_t changed, db->run("UPDATE warehouse_items SET artifact_mode = ?2 "
                                          "WHERE warehouse_item_id = ?1",
                                          warehouse_item_id, stored));
  if (changed != 1) {
    return unexpected(BdlError::unknown_warehouse_item(std::string(warehouse_item_id)));
  }
  return {};
}

BdlResult<ArtifactMode> set_warehouse_global_default_mode(BdlStore& store, ArtifactMode mode) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY_VOID(
      db->run("INSERT INTO bdl_meta (key, value) VALUES (?1, ?2) "
              "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
              kGlobalModeKey, artifact_mode_text(mode)));
  return mode;
}

BdlResult<std::optional<ArtifactMode>> read_warehouse_global_default_mode(BdlStore& store) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Statement statement,
            db->query("SELECT value FROM bdl_meta WHERE key = ?1", kGlobalModeKey));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return std::optional<ArtifactMode>();
  TELVO_TRY(std::string value, statement.read_text(0));
  TELVO_TRY(ArtifactMode mode, parse_artifact_mode(value));
  return std::optional<ArtifactMode>(mode);
}

BdlResult<std::vector<WarehouseEntryCard>> list_warehouse_entries(BdlStore& store,
                                                                  ArtifactMode default_mode) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(std::vector<WarehouseItem> items, collect_warehouse_item_rows(*db));
  TELVO_TRY(RefsByItem refs, collect_warehouse_artifact_ref_rows(*db));
  std::vector<WarehouseEntryCard> cards;
  cards.reserve(items.size());
  for (WarehouseItem& item : items) {
    auto found = refs.find(item.warehouse_item_id);
    TELVO_TRY(WarehouseEntryCard card, warehouse_entry_card(std::move(item), default_mode));
    if (found != refs.end()) card.artifacts = std::move(found->second);
    cards.push_back(std::move(card));
  }
  return cards;
}

BdlResult<WarehouseArtifactRef> convert_artifact_ref(std::string relative_path, std::string artifact_sha256,
                                                     std::string_view inspection_state, std::int64_t size,
                                                     std::string_view role) {
  TELVO_TRY(ConvertedArtifactColumns columns, convert_artifact_columns(inspection_state, size, role));
  WarehouseArtifactRef ref;
  ref.relative_path = std::move(relative_path);
  ref.artifact_sha256 = std::move(artifact_sha256);
  ref.state = columns.state;
  ref.size_bytes = columns.size_bytes;
  ref.role = columns.role;
  return ref;
}

BdlResult<WarehouseEntryCard> warehouse_entry_card(WarehouseItem item, ArtifactMode default_mode) {
  TELVO_TRY(ItemModes modes, item_modes(item, default_mode));
  WarehouseEntryCard card;
  card.warehouse_item_id = std::move(item.warehouse_item_id);
  card.folder_name = std::move(item.folder_name);
  card.display_name = std::move(item.display_name);
  card.kind = std::move(item.kind);
  card.artifact_mode = modes.own;
  card.effective_artifact_mode = modes.effective;
  card.created_at = std::move(item.created_at);
  return card;
}

namespace {

BdlResult<std::optional<WarehouseEntryDetail>> read_warehouse_entry_detail(core::Connection& db,
                                                                           std::string_view warehouse_item_id,
                                                                           ArtifactMode default_mode) {
  TELVO_TRY(std::optional<WarehouseItem> item, query_warehouse_item_row(db, warehouse_item_id));
  if (!item) return std::optional<WarehouseEntryDetail>();
  WarehouseEntryDetail detail;
  TELVO_TRY(detail.artifacts, collect_warehouse_artifact_fact_rows(db, warehouse_item_id));
  TELVO_TRY(ItemModes modes, item_modes(*item, default_mode));
  detail.warehouse_item_id = std::move(item->warehouse_item_id);
  detail.folder_name = std::move(item->folder_name);
  detail.display_name = std::move(item->display_name);
  detail.kind = std::move(item->kind);
  detail.artifact_mode = modes.own;
  detail.effective_artifact_mode = modes.effective;
  detail.created_at = std::move(item->created_at);
  return std::optional<WarehouseEntryDetail>(std::move(detail));
}

}  // namespace

BdlResult<std::optional<WarehouseEntryDetail>> get_warehouse_entry_detail(
    BdlStore& store, std::string_view warehouse_item_id, ArtifactMode default_mode) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  return read_warehouse_entry_detail(*db, warehouse_item_id, default_mode);
}

WarehouseEntryDetails get_warehouse_entry_details(BdlStore& store, std::span<const std::string> warehouse_item_ids,
                                                  ArtifactMode default_mode) {
  WarehouseEntryDetails out;
  auto db = lock_store(store);
  if (!db) {
    out.failure = std::move(db).error();
    return out;
  }
  // One read transaction instead of one per statement.
  auto transaction = core::Transaction::begin(**db, core::TransactionKind::Deferred);
  if (!transaction) {
    out.failure = BdlError(std::move(transaction).error());
    return out;
  }
  out.details.reserve(warehouse_item_ids.size());
  for (const std::string& id : warehouse_item_ids) {
    auto detail = read_warehouse_entry_detail(**db, id, default_mode);
    if (!detail) {
      out.failure = std::move(detail).error();
      return out;
    }
    out.details.push_back(std::move(*detail));
  }
  transaction->rollback();  // nothing was written: this only ends the read
  return out;
}

}  // namespace telvo::bdl_store
