#include "bdl_store/download_event_rules.hpp"

#include <array>
#include <limits>
#include <utility>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/download_events.hpp"
#include "bdl_store/store_internal.hpp"
#include "core/unicode_text.hpp"

namespace telvo::bdl_store {

namespace {

using Kind = DownloadEventKind;
using State = DownloadTransferState;

constexpr std::string_view kFrozenSchema =
    "the frozen schema requires storedPath and receivedBytes on download.completed";
constexpr std::string_view kFirstAttempt = "the first attempt must be 1";
constexpr std::string_view kProgressWithoutStart = "progress without a started event";
constexpr std::string_view kInterruptionInactive =
    "interruption only interrupts an active transfer";
constexpr std::string_view kCompletionInactive =
    "completion only concludes an active or resumed transfer";
constexpr std::string_view kAttemptMismatch = "event attempt does not match the running attempt";
constexpr std::string_view kAfterTerminal = "history holds events after a terminal fact";
constexpr std::string_view kFoldFreshAttempt =
    "a fresh attempt only follows an interruption or a failure inside the attempt bound";
constexpr std::string_view kAppendFreshAttempt =
    "a fresh attempt only follows an interruption or failure within the attempt bound";
constexpr std::string_view kProgressConcluded = "progress after the transfer concluded";

DownloadEventError illegal(const DownloadFold& fold, Kind kind, std::string_view reason) {
  return DownloadEventError::illegal_sequence(fold.download_id, kind, std::string(reason));
}

bool carries_completion_facts(const std::optional<std::string>& stored_path,
                              const std::optional<std::uint64_t>& received_bytes) {
  return stored_path && !core::is_blank_text(*stored_path) && received_bytes;
}

// A started event that opens the next attempt after the running one, within the bound.
bool is_fresh_attempt(const DownloadFold& fold, Kind kind, std::uint32_t attempt) {
  return kind == Kind::Started && fold.has_started && fold.attempt < kDownloadAttemptBound &&
         attempt == fold.attempt + 1;
}

bool is_terminal(State state) { return state == State::Cancelled || state == State::Failed; }

DownloadEventResult<void> fold_one(DownloadFold& fold, const StoredDownloadEvent& event) {
  const Kind kind = event.kind;
  if (kind == Kind::Completed &&
      !carries_completion_facts(event.stored_path, event.received_bytes)) {
    return unexpected(illegal(fold, kind, kFrozenSchema));
  }
  if (fold.state == State::Cancelled ||
      (fold.state == State::Failed && !is_fresh_attempt(fold, kind, event.attempt))) {
    return unexpected(illegal(fold, kind, kAfterTerminal));
  }
  if (fold.has_started && kind != Kind::Started && event.attempt != fold.attempt) {
    return unexpected(illegal(fold, kind, kAttemptMismatch));
  }
  const bool started_before = fold.has_started;
  switch (kind) {
    case Kind::Started:
      if (!fold.has_started) {
        if (event.attempt != 1) return unexpected(illegal(fold, kind, kFirstAttempt));
      } else if ((fold.state != State::Interrupted && fold.state != State::Failed) ||
                 !is_fresh_attempt(fold, kind, event.attempt)) {
        return unexpected(illegal(fold, kind, kFoldFreshAttempt));
      }
      fold.state = State::Downloading;
      fold.attempt = event.attempt;
      fold.has_started = true;
      fold.expected_bytes = event.expected_bytes;
      fold.received_bytes = event.received_bytes;
      fold.stored_path = event.stored_path;
      break;
    case Kind::Progress:
      if (!started_before) return unexpected(illegal(fold, kind, kProgressWithoutStart));
      fold.state = State::Downloading;
      break;
    case Kind::Interrupted:
      if (!started_before || fold.state != State::Downloading) {
        return unexpected(illegal(fold, kind, kInterruptionInactive));
      }
      fold.state = State::Interrupted;
      break;
    case Kind::Completed:
      if (!started_before ||
          (fold.state != State::Downloading && fold.state != State::Interrupted)) {
        return unexpected(illegal(fold, kind, kCompletionInactive));
      }
      fold.state = State::TransferDone;
      break;
    case Kind::Cancelled:
      fold.state = State::Cancelled;
      break;
    case Kind::Failed:
      fold.state = State::Failed;
      break;
  }
  const bool reports_received =
      kind == Kind::Progress || kind == Kind::Interrupted || kind == Kind::Completed ||
      ((kind == Kind::Cancelled || kind == Kind::Failed) && started_before);
  if (reports_received) fold.received_bytes = event.received_bytes;
  fold.resumable = event.resumable;
  if (event.stored_path) fold.stored_path = event.stored_path;
  if (event.expected_bytes) fold.expected_bytes = event.expected_bytes;
  return {};
}

// The append's own checks of a new event against the folded history.
DownloadEventResult<void> check_append(const DownloadFold& fold, const DownloadEventV01& event) {
  const Kind kind = event.kind;
  if (is_terminal(fold.state)) {
    if (fold.state == State::Failed && is_fresh_attempt(fold, kind, event.attempt)) return {};
    return unexpected(DownloadEventError::already_terminal(event.download_id, fold.state));
  }
  if (kind == Kind::Completed) {
    if (!carries_completion_facts(event.stored_path, event.received_bytes)) {
      return unexpected(illegal(fold, kind, kFrozenSchema));
    }
    if (!fold.has_started) return unexpected(illegal(fold, kind, kCompletionInactive));
  }
  if (!fold.has_started) {
    if (kind == Kind::Started && event.attempt != 1) {
      return unexpected(illegal(fold, kind, kFirstAttempt));
    }
    if (kind == Kind::Progress) return unexpected(illegal(fold, kind, kProgressWithoutStart));
    if (kind == Kind::Interrupted) return unexpected(illegal(fold, kind, kInterruptionInactive));
    return {};
  }
  if (kind == Kind::Started) {
    if (fold.state != State::Interrupted || !is_fresh_attempt(fold, kind, event.attempt)) {
      return unexpected(illegal(fold, kind, kAppendFreshAttempt));
    }
    return {};
  }
  if (event.attempt != fold.attempt) return unexpected(illegal(fold, kind, kAttemptMismatch));
  const bool active = fold.state == State::Downloading || fold.state == State::Interrupted;
  switch (kind) {
    case Kind::Progress:
      if (!active) return unexpected(illegal(fold, kind, kProgressConcluded));
      break;
    case Kind::Interrupted:
      if (fold.state != State::Downloading) {
        return unexpected(illegal(fold, kind, kInterruptionInactive));
      }
      break;
    case Kind::Completed:
      if (!active) return unexpected(illegal(fold, kind, kCompletionInactive));
      break;
    case Kind::Started:
    case Kind::Cancelled:
    case Kind::Failed:
      break;
  }
  return {};
}

DownloadEventError database_failure(BdlError error) {
  return DownloadEventError::library_database(std::move(error));
}

// The last event of the download's history, in history order; none without events.
BdlResult<std::optional<DownloadHistoryEnd>> read_history_end(core::Connection& db,
                                                              std::string_view download_id) {
  TELVO_TRY(core::Statement statement,
            db.query("SELECT event_id, attempt, kind, occurred_at FROM download_events "
                     "WHERE download_id = ?1 ORDER BY attempt DESC, event_id DESC "
                     "LIMIT 1",
                     download_id));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return std::optional<DownloadHistoryEnd>();
  DownloadHistoryEnd end;
  TELVO_TRY(end.event_id, statement.read_int64(0));
  TELVO_TRY(std::int64_t attempt, statement.read_int64(1));
  TELVO_TRY(std::string kind, statement.read_text(2));
  TELVO_TRY(end.occurred_at, statement.read_text(3));
  const std::optional<DownloadEventKind> parsed = parse_stored_download_event_kind(kind);
  // A row that cannot name its end is never matched; the refold reports what is wrong with it.
  end.attempt = attempt >= 0 && attempt <= std::numeric_limits<std::uint32_t>::max()
                    ? static_cast<std::uint32_t>(attempt)
                    : 0;
  end.kind = parsed.value_or(DownloadEventKind::Started);
  if (!parsed) end.event_id = 0;
  return std::optional<DownloadHistoryEnd>(std::move(end));
}

// Whether an event with the new one's identity (attempt, kind, occurredAt) is stored.
BdlResult<bool> identity_stored(core::Connection& db, const DownloadEventV01& event) {
  TELVO_TRY(core::Statement statement,
            db.query("SELECT 1 FROM download_events WHERE download_id = ?1 AND "
                     "attempt = ?2 AND kind = ?3 AND occurred_at = ?4",
                     event.download_id, std::int64_t{event.attempt},
                     stored_download_event_kind(event.kind), event.occurred_at));
  TELVO_TRY(core::Step step, statement.step());
  return step == core::Step::Row;
}

DownloadHistoryEnd end_of(const StoredDownloadEvent& event) {
  return DownloadHistoryEnd{event.event_id, event.attempt, event.kind, event.occurred_at};
}

// The download's fold with the end of the history it folds: the cached one while the stored
// history still ends where it did, else a refold of the stored history (then cached). An empty
// history folds to the initial state and is not cached.
DownloadEventResult<CachedDownloadFold> current_fold(core::Connection& db,
                                                     DownloadFoldCache& cache,
                                                     std::string_view download_id) {
  auto end = read_history_end(db, download_id);
  if (!end) return unexpected(database_failure(end.error()));
  CachedDownloadFold current;
  current.fold.download_id = std::string(download_id);
  if (!*end) {
    cache.forget(download_id);
    return current;
  }
  if (const CachedDownloadFold* cached = cache.find(download_id);
      cached != nullptr && cached->end == **end) {
    return *cached;
  }
  cache.forget(download_id);
  auto read = read_download_event_rows(db, download_id);
  if (!read) return unexpected(database_failure(read.error()));
  const std::vector<StoredDownloadEvent>& history = *read;
  TELVO_TRY(current.fold, validate_download_event(download_id, history));
  if (!history.empty()) {
    current.end = end_of(history.back());
    cache.put(current);
  }
  return current;
}

// Steps 2 to 10 of an append on the locked connection: the fold, the checks and the insert form
// one step, so no other append of this process can come between them. The cached fold makes an
// append cost the same however long the history is.
DownloadEventResult<DownloadAppendOutcome> append_on_connection(core::Connection& db,
                                                                DownloadFoldCache& cache,
                                                                const DownloadEventV01& event) {
  TELVO_TRY(CachedDownloadFold current, current_fold(db, cache, event.download_id));
  auto recorded = identity_stored(db, event);
  if (!recorded) return unexpected(database_failure(recorded.error()));
  if (*recorded) {
    return DownloadAppendOutcome{DownloadAppendOutcome::Status::AlreadyRecorded,
                                 std::move(current.fold)};
  }
  TELVO_TRY_VOID(check_append(current.fold, event));

  auto inserted = insert_download_event(db, event);
  if (!inserted) return unexpected(database_failure(inserted.error()));
  if (inserted->status == DownloadEventInsertOutcome::Status::Duplicate) {
    // Stored meanwhile by another connection: the stored history is the answer.
    cache.forget(event.download_id);
    TELVO_TRY(CachedDownloadFold stored, current_fold(db, cache, event.download_id));
    return DownloadAppendOutcome{DownloadAppendOutcome::Status::AlreadyRecorded,
                                 std::move(stored.fold)};
  }
  const StoredDownloadEvent appended = stored_event_of(event, inserted->event.event_id);
  const bool sorts_last = current.end.event_id == 0 || appended.attempt >= current.end.attempt;
  if (!sorts_last) {
    cache.forget(event.download_id);
    TELVO_TRY(CachedDownloadFold refolded, current_fold(db, cache, event.download_id));
    return DownloadAppendOutcome{DownloadAppendOutcome::Status::Appended,
                                 std::move(refolded.fold)};
  }
  if (auto folded = fold_one(current.fold, appended); !folded) {
    cache.forget(event.download_id);
    return unexpected(std::move(folded).error());
  }
  current.end = end_of(appended);
  cache.put(current);
  return DownloadAppendOutcome{DownloadAppendOutcome::Status::Appended, std::move(current.fold)};
}

DownloadEventResult<std::vector<StoredDownloadEvent>> read_history(BdlStore& store,
                                                                   std::string_view download_id) {
  auto history = read_download_event_history(store, download_id);
  if (!history) return unexpected(DownloadEventError::library_database(history.error()));
  return std::move(history).value();
}

}  // namespace

std::string_view download_transfer_state_name(DownloadTransferState state) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "Queued", "Downloading", "Interrupted", "TransferDone", "Cancelled", "Failed"};
  return kNames[static_cast<std::size_t>(state)];
}

DownloadEventError DownloadEventError::unsupported_schema_version(std::string version) {
  DownloadEventError e;
  e.kind = Kind::UnsupportedSchemaVersion;
  e.text = std::move(version);
  return e;
}

DownloadEventError DownloadEventError::library_database(BdlError error) {
  DownloadEventError e;
  e.kind = Kind::LibraryDatabase;
  e.database = std::move(error);
  return e;
}

DownloadEventError DownloadEventError::already_terminal(std::string download_id,
                                                        DownloadTransferState state) {
  DownloadEventError e;
  e.kind = Kind::AlreadyTerminal;
  e.text = std::move(download_id);
  e.terminal_state = state;
  return e;
}

DownloadEventError DownloadEventError::illegal_sequence(std::string download_id,
                                                        DownloadEventKind kind,
                                                        std::string reason) {
  DownloadEventError e;
  e.kind = Kind::IllegalSequence;
  e.text = std::move(download_id);
  e.event_kind = kind;
  e.reason = std::move(reason);
  return e;
}

std::string format_download_event_error(const DownloadEventError& error) {
  switch (error.kind) {
    case DownloadEventError::Kind::UnsupportedSchemaVersion:
      return "unsupported download event schema version " + error.text;
    case DownloadEventError::Kind::LibraryDatabase:
      return error.database.to_string();
    case DownloadEventError::Kind::AlreadyTerminal:
      return "download " + error.text + " is already terminal (" +
             std::string(download_transfer_state_name(error.terminal_state)) +
             "); no event may extend it";
    case DownloadEventError::Kind::IllegalSequence:
      return "download " + error.text + ": " +
             std::string(download_event_kind_name(error.event_kind)) +
             " event is illegal here: " + error.reason;
  }
  return error.reason;
}

DownloadEventResult<DownloadFold> validate_download_event(
    std::string_view download_id, const std::vector<StoredDownloadEvent>& history) {
  DownloadFold fold;
  fold.download_id = std::string(download_id);
  for (const StoredDownloadEvent& event : history) TELVO_TRY_VOID(fold_one(fold, event));
  return fold;
}

DownloadEventResult<DownloadAppendOutcome> validate_download_event_append(
    BdlStore& store, const DownloadEventV01& event) {
  if (event.schema_version != "0.1") {
    return unexpected(DownloadEventError::unsupported_schema_version(event.schema_version));
  }
  auto db = lock_store(store);
  if (!db) return unexpected(database_failure(db.error()));
  return append_on_connection(**db, store.impl().download_folds, event);
}

DownloadEventResult<std::optional<DownloadFold>> fold_download_history_for_adoption(
    BdlStore& store, std::string_view download_id) {
  auto db = lock_store(store);
  if (!db) return unexpected(database_failure(db.error()));
  TELVO_TRY(CachedDownloadFold current,
            current_fold(**db, store.impl().download_folds, download_id));
  if (current.end.event_id == 0) return std::optional<DownloadFold>();
  return std::optional<DownloadFold>(std::move(current.fold));
}

DownloadEventResult<std::optional<CompletedDownload>> completed_download_of(
    std::string_view download_id, const std::vector<StoredDownloadEvent>& history) {
  TELVO_TRY(DownloadFold fold, validate_download_event(download_id, history));
  if (fold.state != State::TransferDone) return std::optional<CompletedDownload>();
  const StoredDownloadEvent* completed = nullptr;
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (it->kind == Kind::Completed) {
      completed = &*it;
      break;
    }
  }
  if (completed == nullptr) {
    return unexpected(DownloadEventError::library_database(
        BdlError::database("a TransferDone fold has a completed event")));
  }
  if (!completed->stored_path || !completed->received_bytes) {
    return unexpected(DownloadEventError::library_database(
        BdlError::corrupt_value("download completed event", std::string(download_id))));
  }
  CompletedDownload done;
  done.stamp = "stg1:" + std::string(download_id) + ":" + completed->occurred_at;
  done.download_id = std::string(download_id);
  done.stored_path = *completed->stored_path;
  done.received_bytes = *completed->received_bytes;
  done.source_url = history.front().source_url;
  done.url_chain = history.front().url_chain.value_or(std::vector<std::string>{});
  done.suggested_file_name = completed->suggested_file_name;
  return std::optional<CompletedDownload>(std::move(done));
}

DownloadEventResult<std::optional<CompletedDownload>> fold_download_events(
    BdlStore& store, std::string_view download_id) {
  TELVO_TRY(std::vector<StoredDownloadEvent> history, read_history(store, download_id));
  return completed_download_of(download_id, history);
}

}  // namespace telvo::bdl_store
