#include "bdl_store/download_events.hpp"

#include <limits>
#include <utility>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/json_text.hpp"
#include "bdl_store/store_internal.hpp"
#include "bdl_store/warehouse_row_readers.hpp"
#include "core/unicode_text.hpp"

namespace telvo::bdl_store {

using core::SqlValue;

namespace {

// A reported byte count as the signed column stores it.
BdlResult<SqlValue> stored_byte_count(const std::optional<std::uint64_t>& count,
                                      std::string_view field) {
  if (!count) return SqlValue(core::SqlNull{});
  if (*count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return unexpected(BdlError::corrupt_value(std::string(field), std::to_string(*count)));
  }
  return SqlValue(static_cast<std::int64_t>(*count));
}

bool same_identity(const StoredDownloadEvent& stored, const DownloadEventV01& event) {
  return stored.attempt == event.attempt && stored.kind == event.kind &&
         stored.occurred_at == event.occurred_at;
}

}  // namespace

BdlResult<StoredDownloadEvent> decode_download_event_row(const core::Statement& statement) {
  StoredDownloadEvent event;
  TELVO_TRY(event.event_id, statement.read_int64(0));
  TELVO_TRY(event.download_id, statement.read_text(1));
  TELVO_TRY(std::int64_t attempt, statement.read_int64(2));
  TELVO_TRY(std::string kind, statement.read_text(3));
  TELVO_TRY(event.source_url, statement.read_text(4));
  TELVO_TRY(event.initiated_from_page_url, statement.read_optional_text(5));
  TELVO_TRY(std::optional<std::string> url_chain, statement.read_optional_text(6));
  TELVO_TRY(event.suggested_file_name, statement.read_optional_text(7));
  TELVO_TRY(event.stored_path, statement.read_optional_text(8));
  TELVO_TRY(std::optional<std::int64_t> expected, statement.read_optional_int64(9));
  TELVO_TRY(std::optional<std::int64_t> received, statement.read_optional_int64(10));
  TELVO_TRY(std::int64_t resumable, statement.read_int64(11));
  TELVO_TRY(std::optional<std::string> failure_kind, statement.read_optional_text(12));
  TELVO_TRY(event.occurred_at, statement.read_text(13));

  // An attempt outside 1..2^32-1 cannot be written by the insert; it reads as corrupt.
  if (attempt < 0 || attempt > std::numeric_limits<std::uint32_t>::max()) {
    return unexpected(BdlError::corrupt_value("attempt", std::to_string(attempt)));
  }
  event.attempt = static_cast<std::uint32_t>(attempt);
  const std::optional<DownloadEventKind> parsed_kind = parse_stored_download_event_kind(kind);
  if (!parsed_kind) return unexpected(BdlError::corrupt_value("download event kind", kind));
  event.kind = *parsed_kind;
  if (url_chain) {
    auto chain = parse_json_string_list(*url_chain);
    if (!chain) return unexpected(json_error(chain.error()));
    event.url_chain = std::move(*chain);
  }
  if (expected) {
    TELVO_TRY(event.expected_bytes, convert_stored_size(*expected, "expected bytes"));
  }
  if (received) {
    TELVO_TRY(event.received_bytes, convert_stored_size(*received, "received bytes"));
  }
  if (failure_kind) {
    if (*failure_kind == "policy") {
      event.failure_kind = DownloadFailureKind::Policy;
    } else if (*failure_kind == "unknown") {
      event.failure_kind = DownloadFailureKind::Unknown;
    } else {
      return unexpected(BdlError::corrupt_value("download failure kind", *failure_kind));
    }
  }
  event.resumable = resumable != 0;
  return event;
}

BdlResult<std::vector<StoredDownloadEvent>> read_download_event_rows(core::Connection& db,
                                                                     std::string_view download_id) {
  TELVO_TRY(core::Statement statement, db.query("SELECT " + std::string(kDownloadEventColumns) +
                                                    " FROM download_events WHERE download_id = ?1 "
                                                    "ORDER BY attempt, event_id",
                                                download_id));
  return core::collect_rows(statement, [&] { return decode_download_event_row(statement); });
}

BdlResult<CheckedDownloadEvent> check_download_event(const DownloadEventV01& event) {
  if (event.schema_version != "0.1") return unexpected(BdlError::invalid_event("schema version"));
  if (core::is_blank_text(event.download_id)) return unexpected(BdlError::invalid_event("download id"));
  if (event.attempt == 0) return unexpected(BdlError::invalid_event("attempt"));
  if (core::is_blank_text(event.source_url) || core::is_blank_text(event.occurred_at)) {
    return unexpected(BdlError::invalid_event("source url or timestamp"));
  }
  CheckedDownloadEvent checked;
  checked.event = &event;
  if (event.url_chain) checked.url_chain_text = encode_json_string_list(*event.url_chain);
  return checked;
}

BdlResult<DownloadEventInsertOutcome> insert_checked_download_event(
    core::Connection& db, const CheckedDownloadEvent& checked) {
  const DownloadEventV01& event = *checked.event;
  TELVO_TRY(SqlValue expected, stored_byte_count(event.expected_bytes, "expected bytes"));
  TELVO_TRY(SqlValue received, stored_byte_count(event.received_bytes, "received bytes"));
  const SqlValue failure_kind = event.failure_kind
                                    ? SqlValue(download_failure_kind_text(*event.failure_kind))
                                    : SqlValue(core::SqlNull{});
  auto inserted = db.run(
      "INSERT INTO download_events (download_id, attempt, kind, source_url, "
      "initiated_from_page_url, url_chain, suggested_file_name, stored_path, expected_bytes, "
      "received_bytes, resumable, failure_kind, occurred_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
      event.download_id, std::int64_t{event.attempt}, stored_download_event_kind(event.kind),
      event.source_url, event.initiated_from_page_url, checked.url_chain_text,
      event.suggested_file_name, event.stored_path, expected, received,
      std::int64_t{event.resumable ? 1 : 0}, failure_kind, event.occurred_at);
  if (inserted) {
    return DownloadEventInsertOutcome{DownloadEventInsertOutcome::Status::Inserted,
                                      stored_event_of(event, db.last_insert_rowid())};
  }
  if (!is_constraint_violation(inserted.error())) return unexpected(inserted.error());
  TELVO_TRY(std::vector<StoredDownloadEvent> history,
            read_download_event_rows(db, event.download_id));
  for (StoredDownloadEvent& stored : history) {
    if (same_identity(stored, event)) {
      return DownloadEventInsertOutcome{DownloadEventInsertOutcome::Status::Duplicate,
                                        std::move(stored)};
    }
  }
  return unexpected(BdlError::invalid_event("duplicate event not found under its own identity"));
}

BdlResult<DownloadEventInsertOutcome> insert_download_event(core::Connection& db, const DownloadEventV01& event) {
  TELVO_TRY(const CheckedDownloadEvent checked, check_download_event(event));
  return insert_checked_download_event(db, checked);
}

BdlResult<std::vector<StoredDownloadEvent>> read_download_event_history(
    BdlStore& store, std::string_view download_id) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  return read_download_event_rows(*db, download_id);
}

BdlResult<std::vector<std::string>> list_download_ids(BdlStore& store) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Statement statement, db->query("SELECT DISTINCT download_id FROM download_events "
                                                 "ORDER BY download_id"));
  return core::collect_rows(statement, [&] { return statement.read_text(0); });
}

}  // namespace telvo::bdl_store
