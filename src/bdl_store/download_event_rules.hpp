// The download-event rules: whether a reported event may extend its download's history, the fold
// of a stored history into the download's transfer state, and the facts of a completed download.
//
// Plain functions on the caller's thread. validate_download_event_append folds the history,
// judges the event and stores it under one hold of the store's lock, so two appends for one
// download cannot both pass against the same history and store a sequence the rules refuse. The
// fold is kept per download (download_fold_cache.hpp), so an append does not reread the history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/download_records.hpp"

namespace telvo::bdl_store {

class BdlStore;

enum class DownloadTransferState : std::uint8_t {
  Queued,
  Downloading,
  Interrupted,
  TransferDone,
  Cancelled,
  Failed,
};
// "Queued", "Downloading", "Interrupted", "TransferDone", "Cancelled", "Failed".
std::string_view download_transfer_state_name(DownloadTransferState state);

// At most three attempts per download.
inline constexpr std::uint32_t kDownloadAttemptBound = 3;

struct DownloadFold {
  std::optional<std::uint64_t> expected_bytes;
  std::optional<std::uint64_t> received_bytes;
  std::string download_id;
  std::optional<std::string> stored_path;
  std::uint32_t attempt = 0;  // the running attempt; 0 before the first started event
  bool has_started = false;
  bool resumable = false;
  DownloadTransferState state = DownloadTransferState::Queued;
  friend bool operator==(const DownloadFold&, const DownloadFold&) = default;
};

struct DownloadAppendOutcome {
  enum class Status : std::uint8_t { Appended, AlreadyRecorded };
  Status status = Status::Appended;
  DownloadFold fold;  // with the new event, or of the stored history when already recorded
  friend bool operator==(const DownloadAppendOutcome&, const DownloadAppendOutcome&) = default;
};

struct CompletedDownload {
  std::string stamp;  // "stg1:{download id}:{occurredAt of the last completed event}"
  std::string download_id;
  std::string stored_path;                         // of the last completed event
  std::uint64_t received_bytes = 0;                // of the last completed event
  std::string source_url;                          // of the first event
  std::vector<std::string> url_chain;              // of the first event; none reads as empty
  std::optional<std::string> suggested_file_name;  // of the last completed event
  friend bool operator==(const CompletedDownload&, const CompletedDownload&) = default;
};

struct DownloadEventError {
  enum class Kind : std::uint8_t {
    UnsupportedSchemaVersion,
    LibraryDatabase,
    AlreadyTerminal,
    IllegalSequence,
  };
  Kind kind = Kind::LibraryDatabase;
  std::string text;  // the schema version, or the download id
  BdlError database;
  DownloadTransferState terminal_state = DownloadTransferState::Cancelled;
  DownloadEventKind event_kind = DownloadEventKind::Started;
  std::string reason;

  static DownloadEventError unsupported_schema_version(std::string version);
  static DownloadEventError library_database(BdlError error);
  static DownloadEventError already_terminal(std::string download_id, DownloadTransferState state);
  static DownloadEventError illegal_sequence(std::string download_id, DownloadEventKind kind,
                                             std::string reason);
  friend bool operator==(const DownloadEventError&, const DownloadEventError&) = default;
};

// "unsupported download event schema version {}", the BdlError's own text, "download {} is
// already terminal ({}); no event may extend it", "download {}: {} event is illegal here: {}".
std::string format_download_event_error(const DownloadEventError& error);

template <typename T>
using DownloadEventResult = Result<T, DownloadEventError>;

// Folds a stored history (in stored order); IllegalSequence for the first event that breaks a
// rule. Touches no store.
DownloadEventResult<DownloadFold> validate_download_event(
    std::string_view download_id, const std::vector<StoredDownloadEvent>& history);

// Checks the event against its download's stored history and stores it when it passes; a stored
// event with the same attempt, kind and occurredAt makes it AlreadyRecorded and stores nothing.
DownloadEventResult<DownloadAppendOutcome> validate_download_event_append(
    BdlStore& store, const DownloadEventV01& event);

// The download's fold; none when it has no events.
DownloadEventResult<std::optional<DownloadFold>> fold_download_history_for_adoption(
    BdlStore& store, std::string_view download_id);

// The completed download when the history folds to TransferDone, else none.
DownloadEventResult<std::optional<CompletedDownload>> fold_download_events(
    BdlStore& store, std::string_view download_id);

// The same on a history already read.
DownloadEventResult<std::optional<CompletedDownload>> completed_download_of(
    std::string_view download_id, const std::vector<StoredDownloadEvent>& history);

}  // namespace telvo::bdl_store
