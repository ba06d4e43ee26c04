// The downloads the front end transfers: a batch of its download events stored in the library
// database, each new one journalled into its transfer task (transfer_journal.hpp) and each one
// already stored replaying its attempt into that task, and the decision whether a transfer may
// be tried again, queued as a download intent. What the library database or the task store
// refuses of one event is that event's rejection; a store that cannot work at all stops the
// batch, and what came before stays stored.
//
// Called on the "download." family's thread (the frame loop's), the events of a batch strictly in
// their order. The library database takes its own lock per operation, the task store its
// connection lock per transaction; the sink and the intent queue are called on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/common/task_event_sink.hpp"
#include "bdl_store/download_records.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::bdl_store {
class BdlStore;
}
namespace telvo::orchestrator {
class SqliteTaskStore;
}

namespace telvo::acquisition {

// Narrows a download's history, in place, to the events of one attempt, in their order.
void filter_download_events_by_key(std::vector<bdl_store::StoredDownloadEvent>& history, std::uint32_t attempt);

// Why one event of a batch changed nothing, or was stored without its transfer task.
enum class DownloadEventRejectionKind : std::uint8_t {
  invalid_event,       // the element does not read as a download event
  unsupported_schema,  // the event's schemaVersion is not "0.1"
  already_terminal,    // its download's history already ends
  illegal_sequence,    // the event breaks a rule of the sequence
  store_failed,        // a store refused it, its history or its transfer task's journal
};

struct DownloadEventRejection {
  std::size_t index = 0;  // of the event in the batch
  DownloadEventRejectionKind kind = DownloadEventRejectionKind::invalid_event;
  std::string reason;
};

struct DownloadIngestTally {
  std::uint64_t folded = 0;                      // new events, now stored (also when their journal failed)
  std::uint64_t duplicates = 0;                  // events already stored
  std::vector<DownloadEventRejection> rejected;  // in the order of the events
};

// A store that could not work under the batch (SQLite, the file system, a poisoned lock; never a
// refusal of the data): busy when another connection held the database, so that the same batch
// may succeed later.
struct DownloadStoreFailure {
  bool busy = false;
  // The task database takes no new task in this process (TaskStoreError::JournalRecoveryRequired).
  bool journal_recovery_required = false;
};

// Stores, journals and replays the batch's events in order. A duplicate replays its attempt
// into the transfer task: every stored event of that attempt but the progress ones, and the last
// progress event, in stored order; this repairs a task whose journal failed after its event was
// stored.
Result<DownloadIngestTally, DownloadStoreFailure> ingest_download_events(bdl_store::BdlStore& library,
                                                                         orchestrator::SqliteTaskStore& tasks,
                                                                         const TaskEventSink& events,
                                                                         const json::Array& batch);

// Queues a download intent ("retry", "resume") for the front end; answers its sequence number.
using DownloadIntentQueue = std::function<std::uint64_t(std::string_view download_id, std::string_view intent)>;

enum class DownloadRetryRefusal : std::uint8_t {
  store_failed,    // the task or the download's history could not be read
  task_not_found,  // no task of that id
  not_retryable,   // the history breaks the rules, has no event, ends otherwise or at the bound
};

struct DownloadRetry {
  std::string_view decision;  // "retry" or "resume"
  std::uint64_t intent_seq = 0;
};

// Whether the transfer task's download may be tried again (the download id is the task's
// correlation id): "resume" after a resumable interruption, "retry" after another interruption
// or a failure, both only below the attempt bound; the decision is queued as an intent. A refusal
// queues nothing and changes nothing.
Result<DownloadRetry, DownloadRetryRefusal> retry_download_transfer(bdl_store::BdlStore& library,
                                                                    orchestrator::SqliteTaskStore& tasks,
                                                                    std::string_view task_id,
                                                                    const DownloadIntentQueue& queue_intent);

}  // namespace telvo::acquisition
