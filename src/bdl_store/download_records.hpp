// Download records: the download event the front end reports (DownloadEventV01, with its JSON
// reader of request parameters), the event as stored and read back, the outcome of storing one,
// a completed download as listed, and one downloadable file of a product.
//
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "core/json_error.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"

namespace telvo::bdl_store {

enum class DownloadEventKind : std::uint8_t {
  Started,
  Progress,
  Interrupted,
  Completed,
  Cancelled,
  Failed,
};
// Wire names "download.started" ... "download.failed".
TELVO_JSON_DECLARE_ENUM(DownloadEventKind);

// The stored kind: "started", "progress", "interrupted", "completed", "cancelled", "failed".
std::string_view stored_download_event_kind(DownloadEventKind kind);
std::optional<DownloadEventKind> parse_stored_download_event_kind(std::string_view text);
// The kind as messages name it: "Started" ... "Failed".
std::string_view download_event_kind_name(DownloadEventKind kind);

enum class DownloadFailureKind : std::uint8_t { Policy, Unknown };
// "policy", "unknown" (wire and stored).
TELVO_JSON_DECLARE_ENUM(DownloadFailureKind);
std::string_view download_failure_kind_text(DownloadFailureKind kind);

// One download event as the front end reports it; read by type only (values are judged by the
// download-event rules and the store).
struct DownloadEventV01 {
  std::string schema_version;
  DownloadEventKind kind = DownloadEventKind::Started;
  std::string download_id;
  std::uint32_t attempt = 0;
  std::string source_url;
  std::optional<std::string> initiated_from_page_url;
  std::optional<std::vector<std::string>> url_chain;
  std::optional<std::string> suggested_file_name;
  std::optional<std::string> stored_path;
  std::optional<std::uint64_t> expected_bytes;
  std::optional<std::uint64_t> received_bytes;
  bool resumable = false;
  std::optional<DownloadFailureKind> failure_kind;
  std::string occurred_at;
  friend bool operator==(const DownloadEventV01&, const DownloadEventV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(DownloadEventV01);

// One element of the "events" list of "download.ingest".
Result<DownloadEventV01, json::ReadError> deserialize_download_event_v01_from_value(
    json::Value value);

// A download event as stored: the reported event without its schema version, with its row id.
struct StoredDownloadEvent {
  std::int64_t event_id = 0;
  std::string download_id;
  std::uint32_t attempt = 0;
  DownloadEventKind kind = DownloadEventKind::Started;
  std::string source_url;
  std::optional<std::string> initiated_from_page_url;
  std::optional<std::vector<std::string>> url_chain;  // an empty list differs from none
  std::optional<std::string> suggested_file_name;
  std::optional<std::string> stored_path;
  std::optional<std::uint64_t> expected_bytes;
  std::optional<std::uint64_t> received_bytes;
  bool resumable = false;
  std::optional<DownloadFailureKind> failure_kind;
  std::string occurred_at;
  friend bool operator==(const StoredDownloadEvent&, const StoredDownloadEvent&) = default;
};

// The reported event as it would be stored under `event_id`.
StoredDownloadEvent stored_event_of(const DownloadEventV01& event, std::int64_t event_id);

// Inserted with the newly stored event, or Duplicate with the event already stored under the
// same identity (download id, attempt, kind, occurredAt).
struct DownloadEventInsertOutcome {
  enum class Status : std::uint8_t { Inserted, Duplicate };
  Status status = Status::Inserted;
  StoredDownloadEvent event;
  friend bool operator==(const DownloadEventInsertOutcome&,
                         const DownloadEventInsertOutcome&) = default;
};

struct CompletedDownloadRow {
  std::string download_id;
  std::string source_url;  // of the last completed event
  std::optional<std::string> suggested_file_name;
  std::uint64_t received_bytes = 0;
  std::string completed_at;                             // occurredAt of the last completed event
  std::vector<std::string> adopted_warehouse_item_ids;  // ascending
  friend bool operator==(const CompletedDownloadRow&, const CompletedDownloadRow&) = default;
};
TELVO_JSON_DECLARE_RECORD(CompletedDownloadRow);

struct ProductDownloadable {
  std::int64_t downloadable_id = 0;
  std::string anchor_text;
  friend bool operator==(const ProductDownloadable&, const ProductDownloadable&) = default;
};

}  // namespace telvo::bdl_store
