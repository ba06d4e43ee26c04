#include "bdl_store/library_entry_metadata.hpp"

#include <utility>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/store_internal.hpp"

namespace telvo::bdl_store {

namespace {

// The shared reader of one entry, on the locked connection.
BdlResult<LibraryEntryMetadata> read_local_entry_metadata(core::Connection& db,
                                                          std::string_view entry_id) {
  if (!is_library_identifier(entry_id)) {
    return unexpected(BdlError::invalid_event(std::string(kInvalidParams)));
  }
  TELVO_TRY(
      core::Statement statement,
      db.query("SELECT w.kind,w.display_name,COALESCE(m.revision,0),m.product_id,m.thumbnail_ref "
               "FROM warehouse_items w LEFT JOIN library_entry_metadata m "
               "ON m.warehouse_item_id=w.warehouse_item_id WHERE w.warehouse_item_id=?1",
               entry_id));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done)
    return unexpected(BdlError::unknown_warehouse_item(std::string(entry_id)));
  TELVO_TRY(std::string kind, statement.read_text(0));
  TELVO_TRY(std::string display_name, statement.read_text(1));
  TELVO_TRY(std::int64_t revision, statement.read_int64(2));
  if (revision < 0) {
    return unexpected(BdlError::database("Integer " + std::to_string(revision) +
                                         " is out of range at index 2"));
  }
  TELVO_TRY(std::optional<std::string> product_id, statement.read_optional_text(3));
  TELVO_TRY(std::optional<std::string> thumbnail_ref, statement.read_optional_text(4));
  if (kind != "imported_material") {
    return unexpected(BdlError::invalid_event(std::string(kEntryNotLocal)));
  }
  return LibraryEntryMetadata{"0.1",
                              std::string(entry_id),
                              static_cast<std::uint64_t>(revision),
                              std::move(display_name),
                              std::move(product_id),
                              std::move(thumbnail_ref)};
}

BdlResult<void> check_product_exists(core::Connection& db, const std::string& product_id) {
  TELVO_TRY(core::Statement statement,
            db.query("SELECT EXISTS(SELECT 1 FROM products WHERE product_id=?1)", product_id));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return unexpected(BdlError::database("Query returned no rows"));
  TELVO_TRY(std::int64_t found, statement.read_int64(0));
  if (found == 0) return unexpected(BdlError::unknown_product(product_id));
  return {};
}

BdlResult<void> write_metadata(core::Connection& db, const LibraryEntryMetadataUpdate& payload,
                               std::string_view now) {
  TELVO_TRY_VOID(db.run("UPDATE warehouse_items SET display_name=?1 WHERE warehouse_item_id=?2",
                        payload.display_name, payload.entry_id));
  // The payload's revision is at most 2^53 - 2, so the next one fits.
  const auto next_revision = static_cast<std::int64_t>(payload.expected_revision + 1);
  TELVO_TRY_VOID(db.run(
      "INSERT INTO library_entry_metadata(warehouse_item_id,revision,product_id,thumbnail_ref,"
      "updated_at) VALUES (?1,?2,?3,?4,?5) ON CONFLICT(warehouse_item_id) DO UPDATE SET "
      "revision=excluded.revision,product_id=excluded.product_id,"
      "thumbnail_ref=excluded.thumbnail_ref,updated_at=excluded.updated_at",
      payload.entry_id, next_revision, payload.product_id, payload.thumbnail_ref, now));
  return {};
}

}  // namespace

BdlResult<LibraryEntryMetadata> get_library_entry_metadata(BdlStore& store,
                                                           std::string_view entry_id) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  return read_local_entry_metadata(*db, entry_id);
}

BdlResult<std::vector<LibraryEntryMetadata>> list_library_entry_metadata(BdlStore& store) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  std::vector<std::string> ids;
  {
    TELVO_TRY(core::Statement statement,
              db->query("SELECT warehouse_item_id FROM library_entry_metadata"));
    for (;;) {
      TELVO_TRY(core::Step row, statement.step());
      if (row == core::Step::Done) break;
      TELVO_TRY(std::string id, statement.read_text(0));
      ids.push_back(std::move(id));
    }
  }
  std::vector<LibraryEntryMetadata> entries;
  entries.reserve(ids.size());
  for (const std::string& id : ids) {
    TELVO_TRY(LibraryEntryMetadata entry, read_local_entry_metadata(*db, id));
    entries.push_back(std::move(entry));
  }
  return entries;
}

BdlResult<LibraryEntryMetadata> update_library_entry_metadata(
    BdlStore& store, const LibraryEntryMetadataUpdate& payload, std::string_view command_id,
    std::string_view now) {
  TELVO_TRY_VOID(check_library_entry_metadata_update(payload, command_id));
  TELVO_TRY(std::string fingerprint, serialize_library_entry_metadata_update(payload));

  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Transaction transaction, core::Transaction::begin(*db));
  TELVO_TRY(std::optional<std::string> stored,
            find_repeated_command(
                *db,
                "SELECT fingerprint,result_json FROM library_entry_metadata_commands "
                "WHERE command_id=?1",
                command_id, fingerprint, kMetadataConflict));
  if (stored) return parse_library_entry_metadata(*stored);

  TELVO_TRY(LibraryEntryMetadata current, read_local_entry_metadata(*db, payload.entry_id));
  if (current.revision != payload.expected_revision) {
    return unexpected(BdlError::invalid_event(std::string(kMetadataConflict)));
  }
  if (payload.product_id) TELVO_TRY_VOID(check_product_exists(*db, *payload.product_id));
  TELVO_TRY_VOID(write_metadata(*db, payload, now));

  TELVO_TRY(LibraryEntryMetadata result, read_local_entry_metadata(*db, payload.entry_id));
  TELVO_TRY(std::string result_text, serialize_library_entry_metadata(result));
  TELVO_TRY_VOID(
      db->run("INSERT INTO library_entry_metadata_commands"
              "(command_id,fingerprint,result_json) VALUES (?1,?2,?3)",
              command_id, fingerprint, result_text));
  TELVO_TRY_VOID(transaction.commit());
  return result;
}

}  // namespace telvo::bdl_store
