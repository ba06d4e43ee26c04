#include "acquisition/download_transfers/download_transfers.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "acquisition/download_transfers/transfer_journal.hpp"
#include "bdl_store/download_event_rules.hpp"
#include "bdl_store/download_events.hpp"
#include "core/sqlite.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace telvo::acquisition {

namespace {

using bdl_store::DownloadEventKind;
using bdl_store::DownloadEventV01;
using orchestrator::TaskStoreError;
using Rejection = DownloadEventRejectionKind;

// The batch's store failure when the library database failed under the event (rather than
// refused it).
std::optional<DownloadStoreFailure> store_failure(const bdl_store::BdlError& error) {
  if (!bdl_store::is_store_failure(error)) return std::nullopt;
  return DownloadStoreFailure{.busy = bdl_store::is_store_busy(error)};
}

std::optional<DownloadStoreFailure> store_failure(const bdl_store::DownloadEventError& error) {
  if (error.kind != bdl_store::DownloadEventError::Kind::LibraryDatabase) return std::nullopt;
  return store_failure(error.database);
}

// The batch's store failure when the task database failed under a journal write (SQLite, the
// file system or a poisoned lock, not a refusal of the change).
std::optional<DownloadStoreFailure> store_failure(const TaskStoreError& error) {
  if (error.is<TaskStoreError::JournalRecoveryRequired>()) {
    return DownloadStoreFailure{.journal_recovery_required = true};
  }
  if (!error.is<TaskStoreError::Database>() && !error.is<TaskStoreError::InvariantBreak>()) return std::nullopt;
  return DownloadStoreFailure{.busy = orchestrator::is_task_store_busy(error)};
}

Rejection rejection_of(const bdl_store::DownloadEventError& error) {
  using Kind = bdl_store::DownloadEventError::Kind;
  switch (error.kind) {
    case Kind::UnsupportedSchemaVersion: return Rejection::unsupported_schema;
    case Kind::AlreadyTerminal: return Rejection::already_terminal;
    case Kind::IllegalSequence: return Rejection::illegal_sequence;
    case Kind::LibraryDatabase: break;
  }
  return Rejection::store_failed;
}

DownloadEventV01 event_of(const bdl_store::StoredDownloadEvent& stored) {
  DownloadEventV01 out;
  out.schema_version = "0.1";
  out.kind = stored.kind;
  out.download_id = stored.download_id;
  out.attempt = stored.attempt;
  out.source_url = stored.source_url;
  out.initiated_from_page_url = stored.initiated_from_page_url;
  out.url_chain = stored.url_chain;
  out.suggested_file_name = stored.suggested_file_name;
  out.stored_path = stored.stored_path;
  out.expected_bytes = stored.expected_bytes;
  out.received_bytes = stored.received_bytes;
  out.resumable = stored.resumable;
  out.failure_kind = stored.failure_kind;
  out.occurred_at = stored.occurred_at;
  return out;
}

struct BatchIngest {
  bdl_store::BdlStore& library;
  orchestrator::SqliteTaskStore& tasks;
  const TaskEventSink& events;
  DownloadIngestTally tally;

  void reject(std::size_t index, Rejection kind, std::string reason) {
    tally.rejected.push_back({index, kind, std::move(reason)});
  }

  // Journals the duplicate's attempt again. A store that cannot work is the batch's failure,
  // given back.
  std::optional<DownloadStoreFailure> replay_attempt(const DownloadEventV01& event, std::size_t index) {
    auto history = bdl_store::read_download_event_history(library, event.download_id);
    if (!history.has_value()) {
      if (auto failed = store_failure(history.error())) return failed;
      reject(index, Rejection::store_failed, "delivery_history_unavailable");
      return std::nullopt;
    }
    filter_download_events_by_key(*history, event.attempt);
    const bdl_store::StoredDownloadEvent* last_progress = nullptr;
    for (const auto& stored : *history) {
      if (stored.kind == DownloadEventKind::Progress) last_progress = &stored;
    }
    for (const auto& stored : *history) {
      if (stored.kind == DownloadEventKind::Progress && &stored != last_progress) continue;
      auto journalled = journal_download_transfer(tasks, events, event_of(stored));
      if (!journalled.has_value()) {
        if (auto failed = store_failure(journalled.error())) return failed;
        reject(index, Rejection::store_failed, "task_journal_unavailable");
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::optional<DownloadStoreFailure> ingest(std::size_t index, const json::Value& element) {
    auto event = bdl_store::deserialize_download_event_v01_from_value(element);
    if (!event.has_value()) {
      reject(index, Rejection::invalid_event, event.error().to_string());
      return std::nullopt;
    }
    auto outcome = bdl_store::validate_download_event_append(library, *event);
    if (!outcome.has_value()) {
      if (auto failed = store_failure(outcome.error())) return failed;
      reject(index, rejection_of(outcome.error()), bdl_store::format_download_event_error(outcome.error()));
      return std::nullopt;
    }
    if (outcome->status == bdl_store::DownloadAppendOutcome::Status::Appended) {
      auto journalled = journal_download_transfer(tasks, events, *event);
      if (!journalled.has_value()) {
        if (auto failed = store_failure(journalled.error())) return failed;
        reject(index, Rejection::store_failed, journalled.error().to_string());
      }
      ++tally.folded;
      return std::nullopt;
    }
    if (auto failed = replay_attempt(*event, index)) return failed;
    ++tally.duplicates;
    return std::nullopt;
  }
};

}  // namespace

void filter_download_events_by_key(std::vector<bdl_store::StoredDownloadEvent>& history, std::uint32_t attempt) {
  std::erase_if(history, [attempt](const bdl_store::StoredDownloadEvent& e) { return e.attempt != attempt; });
}

Result<DownloadIngestTally, DownloadStoreFailure> ingest_download_events(bdl_store::BdlStore& library,
                                                                         orchestrator::SqliteTaskStore& tasks,
                                                                         const TaskEventSink& events,
                                                                         const json::Array& batch) {
  BatchIngest run{library, tasks, events, {}};
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (auto failed = run.ingest(i, batch[i])) return unexpected(*failed);
  }
  return std::move(run.tally);
}

Result<DownloadRetry, DownloadRetryRefusal> retry_download_transfer(bdl_store::BdlStore& library,
                                                                    orchestrator::SqliteTaskStore& tasks,
                                                                    std::string_view task_id,
                                                                    const DownloadIntentQueue& queue_intent) {
  auto task = tasks.load_task(task_id);
  if (!task.has_value()) return unexpected(DownloadRetryRefusal::store_failed);
  if (!*task) return unexpected(DownloadRetryRefusal::task_not_found);
  const std::string download_id = (*task)->correlation_id;
  auto history = bdl_store::read_download_event_history(library, download_id);
  if (!history.has_value()) return unexpected(DownloadRetryRefusal::store_failed);
  auto fold = bdl_store::validate_download_event(download_id, *history);
  if (!fold.has_value() || history->empty()) return unexpected(DownloadRetryRefusal::not_retryable);
  const bdl_store::StoredDownloadEvent& last = history->back();
  std::string_view decision;
  if (last.attempt < bdl_store::kDownloadAttemptBound) {
    if (last.kind == DownloadEventKind::Interrupted) decision = last.resumable ? "resume" : "retry";
    if (last.kind == DownloadEventKind::Failed) decision = "retry";
  }
  if (decision.empty()) return unexpected(DownloadRetryRefusal::not_retryable);
  return DownloadRetry{decision, queue_intent(download_id, decision)};
}

}  // namespace telvo::acquisition
