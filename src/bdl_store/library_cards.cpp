#include "bdl_store/library_cards.hpp"

#include <utility>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/store_internal.hpp"

namespace telvo::bdl_store {

BdlResult<std::optional<std::string>> find_repeated_command(core::Connection& db,
                                                            std::string_view lookup_sql,
                                                            std::string_view command_id,
                                                            std::string_view fingerprint,
                                                            std::string_view conflict_reason) {
  TELVO_TRY(core::Statement statement, db.query(lookup_sql, command_id));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return std::optional<std::string>();
  TELVO_TRY(std::string stored_fingerprint, statement.read_text(0));
  if (stored_fingerprint != fingerprint) {
    return unexpected(BdlError::invalid_event(std::string(conflict_reason)));
  }
  TELVO_TRY(std::string result, statement.read_text(1));
  return std::optional<std::string>(std::move(result));
}

namespace {

BdlResult<bool> exists(core::Connection& db, std::string_view sql, std::string_view id) {
  TELVO_TRY(core::Statement statement, db.query(sql, id));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return unexpected(BdlError::database("Query returned no rows"));
  TELVO_TRY(std::int64_t found, statement.read_int64(0));
  return found != 0;
}

BdlResult<void> check_card_subjects(core::Connection& db, const RemoveLibraryCards& payload) {
  for (const LibraryCardTarget& target : payload.targets) {
    const std::string_view sql =
        target.kind == "entry"
            ? "SELECT EXISTS(SELECT 1 FROM warehouse_items WHERE warehouse_item_id=?1)"
            : "SELECT EXISTS(SELECT 1 FROM products WHERE product_id=?1)";
    TELVO_TRY(bool found, exists(db, sql, target.id));
    if (!found) return unexpected(BdlError::invalid_event(std::string(kCardNotFound)));
  }
  return {};
}

BdlResult<void> check_local_entries(core::Connection& db, const RemoveLocalEntries& payload) {
  for (const std::string& id : payload.entry_ids) {
    TELVO_TRY(core::Statement statement,
              db.query("SELECT kind FROM warehouse_items WHERE warehouse_item_id=?1", id));
    TELVO_TRY(core::Step row, statement.step());
    if (row == core::Step::Done) return unexpected(BdlError::unknown_warehouse_item(id));
    TELVO_TRY(std::string kind, statement.read_text(0));
    if (kind != "imported_material") {
      return unexpected(BdlError::invalid_event(std::string(kEntryNotLocal)));
    }
  }
  return {};
}

BdlResult<RemovedIdSet> collect_ids(BdlStore& store, std::string_view sql) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Statement statement, db->query(sql));
  RemovedIdSet ids;
  for (;;) {
    TELVO_TRY(core::Step row, statement.step());
    if (row == core::Step::Done) break;
    TELVO_TRY(std::string id, statement.read_text(0));
    ids.insert(std::move(id));
  }
  return ids;
}

}  // namespace

BdlResult<RemoveLibraryCards> remove_library_cards(BdlStore& store,
                                                   const RemoveLibraryCards& payload,
                                                   std::string_view command_id,
                                                   std::string_view now) {
  TELVO_TRY_VOID(check_remove_library_cards(payload, command_id));
  TELVO_TRY(std::string fingerprint, serialize_remove_library_cards(payload));

  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Transaction transaction, core::Transaction::begin(*db));
  TELVO_TRY(std::optional<std::string> stored,
            find_repeated_command(
                *db,
                "SELECT fingerprint,result_json FROM removed_library_card_commands "
                "WHERE command_id=?1",
                command_id, fingerprint, kRecordConflict));
  if (stored) return parse_remove_library_cards(*stored);

  TELVO_TRY_VOID(check_card_subjects(*db, payload));
  for (const LibraryCardTarget& target : payload.targets) {
    TELVO_TRY_VOID(
        db->run("INSERT INTO removed_library_cards(kind,target_id,removed_at) "
                "VALUES (?1,?2,?3) ON CONFLICT(kind,target_id) DO NOTHING",
                target.kind, target.id, now));
  }
  // The result is the payload itself, so its text is the fingerprint.
  TELVO_TRY_VOID(
      db->run("INSERT INTO removed_library_card_commands"
              "(command_id,fingerprint,result_json) VALUES (?1,?2,?3)",
              command_id, fingerprint, fingerprint));
  TELVO_TRY_VOID(transaction.commit());
  return payload;
}

BdlResult<RemovedLocalEntries> remove_local_entries(BdlStore& store,
                                                    const RemoveLocalEntries& payload,
                                                    std::string_view command_id,
                                                    std::string_view now) {
  TELVO_TRY_VOID(check_remove_local_entries(payload, command_id));
  TELVO_TRY(std::string fingerprint, serialize_removed_local_entries(payload));

  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Transaction transaction, core::Transaction::begin(*db));
  TELVO_TRY(std::optional<std::string> stored,
            find_repeated_command(
                *db,
                "SELECT fingerprint,result_json FROM removed_local_entry_commands "
                "WHERE command_id=?1",
                command_id, fingerprint, kRecordConflict));
  if (stored) return parse_removed_local_entries(*stored);

  TELVO_TRY_VOID(check_local_entries(*db, payload));
  for (const std::string& id : payload.entry_ids) {
    TELVO_TRY_VOID(
        db->run("INSERT INTO removed_local_entries(warehouse_item_id,"
                "removed_at) VALUES (?1,?2) "
                "ON CONFLICT(warehouse_item_id) DO NOTHING",
                id, now));
  }
  RemovedLocalEntries result{"0.1", payload.entry_ids};
  TELVO_TRY(std::string result_text, serialize_removed_local_entries(result));
  TELVO_TRY_VOID(
      db->run("INSERT INTO removed_local_entry_commands"
              "(command_id,fingerprint,result_json) VALUES (?1,?2,?3)",
              command_id, fingerprint, result_text));
  TELVO_TRY_VOID(transaction.commit());
  return result;
}

BdlResult<RemovedIdSet> list_removed_product_card_ids(BdlStore& store) {
  return collect_ids(store, "SELECT target_id FROM removed_library_cards WHERE kind='product'");
}

BdlResult<RemovedIdSet> list_removed_local_entry_ids(BdlStore& store) {
  return collect_ids(store,
                     "SELECT warehouse_item_id FROM removed_local_entries UNION "
                     "SELECT target_id FROM removed_library_cards WHERE kind='entry'");
}

}  // namespace telvo::bdl_store
