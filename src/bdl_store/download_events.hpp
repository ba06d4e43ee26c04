// Download events in the library database: storing one reported event (a repetition of a stored
// event's identity returns the stored event), reading one download's history (attempt by
// attempt, each in storage order) and listing the download ids.
//
// Operations of BdlStore; any thread (the store serialises them). Events are stored only through
// validate_download_event_append (download_event_rules.hpp), which checks and stores under one
// hold of the store's lock. The connection-level functions below run inside an operation that
// already holds the lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/download_records.hpp"

namespace telvo::core {
class Connection;
class Statement;
}  // namespace telvo::core

namespace telvo::bdl_store {

class BdlStore;

// The download's events ordered by attempt, then event id; empty for an unknown id. The first
// row that does not decode fails the read.
BdlResult<std::vector<StoredDownloadEvent>> read_download_event_history(
    BdlStore& store, std::string_view download_id);

// Every download id with events, ascending byte order.
BdlResult<std::vector<std::string>> list_download_ids(BdlStore& store);

// ---- on an already locked connection ---------------------------------------------------------

// An event that passed the insert's own checks, with its URL chain as stored JSON text.
struct CheckedDownloadEvent {
  const DownloadEventV01* event = nullptr;
  std::optional<std::string> url_chain_text;
};
// Refuses, before the store is touched, with InvalidEvent "schema version" (not exactly "0.1"),
// "download id" (blank), "attempt" (0) or "source url or timestamp" (either blank).
BdlResult<CheckedDownloadEvent> check_download_event(const DownloadEventV01& event);
// Stores the checked event; a byte count above 2^63-1 is CorruptValue "expected bytes" /
// "received bytes". An event whose identity (attempt, kind, time) is stored already gives the
// stored event as Duplicate. Nothing is stored on failure.
BdlResult<DownloadEventInsertOutcome> insert_checked_download_event(
    core::Connection& db, const CheckedDownloadEvent& checked);
// Storing one event, the rules' last step under their hold of the lock: check_download_event, then
// insert_checked_download_event.
BdlResult<DownloadEventInsertOutcome> insert_download_event(core::Connection& db, const DownloadEventV01& event);

BdlResult<std::vector<StoredDownloadEvent>> read_download_event_rows(core::Connection& db,
                                                                     std::string_view download_id);

// The columns event_id, download_id, attempt, kind, source_url, initiated_from_page_url,
// url_chain, suggested_file_name, stored_path, expected_bytes, received_bytes, resumable,
// failure_kind, occurred_at, in this order from column 0.
inline constexpr std::string_view kDownloadEventColumns =
    "event_id, download_id, attempt, kind, source_url, initiated_from_page_url, url_chain, "
    "suggested_file_name, stored_path, expected_bytes, received_bytes, resumable, failure_kind, "
    "occurred_at";
BdlResult<StoredDownloadEvent> decode_download_event_row(const core::Statement& statement);

}  // namespace telvo::bdl_store
