#include "provider_host/families/download/download.hpp"

#include <vector>

#include "bdl_store/download_event_rules.hpp"
#include "bdl_store/download_events.hpp"
#include "core/json_codec.hpp"
#include "core/sqlite.hpp"
#include "provider_host/families/shared/acquisition_route_errors.hpp"
#include "provider_host/families/shared/download_intents.hpp"
#include "provider_host/families/shared/library_list_rules.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/protocol/route_request.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_params.hpp"

namespace telvo::provider_host {

namespace {

using bdl_store::DownloadEventKind;
using bdl_store::DownloadEventV01;
using orchestrator::SqliteTaskStore;
using orchestrator::TaskState;
using orchestrator::TaskStoreError;
using orchestrator::TaskUpdate;

json::Value optional_count(const std::optional<std::uint64_t>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

json::Value state_change_payload(const DownloadEventV01& event) {
  json::Object out;
  out.insert("receivedBytes", optional_count(event.received_bytes));
  out.insert("expectedBytes", optional_count(event.expected_bytes));
  return json::Value(std::move(out));
}

core::AppErrorV1 transfer_failed_error(const DownloadEventV01& event) {
  core::AppErrorV1 error;
  error.code = std::string(codes::download::kFailed);
  error.category = core::ErrorCategory::external_failure;
  error.message_key = "errors.download.failed";
  const bool policy = event.failure_kind == bdl_store::DownloadFailureKind::Policy;
  error.params = core::ParamMap{{"failureKind", core::ParamValue(policy ? "policy" : "unknown")}};
  error.recoverable = false;
  error.retryable = false;
  error.correlation_id = event.download_id;
  return error;
}

Result<void, TaskStoreError> commit(SqliteTaskStore& store, RuntimeEventQueue& events, const orchestrator::StoredTask& task,
                                    std::string_view time, TaskUpdate update) {
  TELVO_TRY(auto event, store.commit_task_update(task.task_id, task.revision, time, std::move(update)));
  push_runtime_event(events, std::move(event));
  return {};
}

Result<void, TaskStoreError> progress_step(SqliteTaskStore& store, RuntimeEventQueue& events,
                                           const DownloadEventV01& event) {
  const std::string id = transfer_task_id(event.download_id, event.attempt);
  TELVO_TRY(auto task, store.load_task(id));
  if (!task || task->state != TaskState::running) return {};
  json::Value payload = transfer_progress_payload(event);
  // Only the last stored event decides whether the progress changed.
  TELVO_TRY(auto last, store.list_task_events_after(id, task->revision == 0 ? 0 : task->revision - 1));
  if (!last.empty() && last.back().kind == orchestrator::TaskEventKind::progressed && last.back().payload == payload) {
    return {};
  }
  return commit(store, events, *task, event.occurred_at, TaskUpdate::Progress{std::move(payload)});
}

}  // namespace

std::string transfer_task_id(std::string_view download_id, std::uint32_t attempt) {
  return "dl-" + std::string(download_id) + "-a" + std::to_string(attempt);
}

json::Value transfer_progress_payload(const DownloadEventV01& event) {
  const bool has_total = event.expected_bytes && *event.expected_bytes != 0;
  json::Object params;
  params.insert("operation", json::Value("download.transfer"));
  params.insert("downloadId", json::Value(event.download_id));
  params.insert("attempt", json::Value(event.attempt));
  if (event.received_bytes) params.insert("receivedBytes", json::Value(*event.received_bytes));
  if (has_total) params.insert("expectedBytes", json::Value(*event.expected_bytes));
  if (event.suggested_file_name) params.insert("fileName", json::Value(*event.suggested_file_name));
  json::Object out;
  out.insert("completed", json::Value(event.received_bytes.value_or(0)));
  out.insert("messageKey", json::Value("tasks.download.transfer"));
  out.insert("params", json::Value(std::move(params)));
  if (has_total) out.insert("total", json::Value(*event.expected_bytes));
  return json::Value(std::move(out));
}

Result<void, TaskStoreError> complete_download_transfer_task(SqliteTaskStore& store, RuntimeEventQueue& events,
                                                             std::string_view task_id, std::string_view time,
                                                             TaskState state, std::optional<core::AppErrorV1> error) {
  TELVO_TRY(auto task, store.load_task(task_id));
  if (!task || orchestrator::is_terminal_state(task->state)) return {};
  return commit(store, events, *task, time, TaskUpdate::Completed{std::move(error), std::nullopt, state});
}

Result<void, TaskStoreError> journal_download_transfer(SqliteTaskStore& store, RuntimeEventQueue& events,
                                                       const DownloadEventV01& event) {
  if (event.kind == DownloadEventKind::Interrupted) return {};
  if (event.kind == DownloadEventKind::Progress) return progress_step(store, events, event);

  const std::string id = transfer_task_id(event.download_id, event.attempt);
  TELVO_TRY(auto existing, store.load_task(id));
  if (!existing) {
    TELVO_TRY(auto accepted, store.insert_task_with_accepted_event({id, event.download_id, event.occurred_at}));
    push_runtime_event(events, std::move(accepted.event));
  }
  if (event.kind == DownloadEventKind::Cancelled) {
    return complete_download_transfer_task(store, events, id, event.occurred_at, TaskState::cancelled, std::nullopt);
  }
  const std::pair<TaskState, TaskState> steps[] = {{TaskState::queued, TaskState::preparing},
                                                   {TaskState::preparing, TaskState::running}};
  for (const auto& [from, to] : steps) {
    TELVO_TRY(auto task, store.load_task(id));
    if (!task || task->state != from) continue;
    TELVO_TRY_VOID(commit(store, events, *task, event.occurred_at, TaskUpdate::StateChanged{state_change_payload(event), to}));
  }
  switch (event.kind) {
    case DownloadEventKind::Started:
      return progress_step(store, events, event);
    case DownloadEventKind::Completed:
      TELVO_TRY_VOID(progress_step(store, events, event));
      return complete_download_transfer_task(store, events, id, event.occurred_at, TaskState::succeeded, std::nullopt);
    default:  // Failed
      return complete_download_transfer_task(store, events, id, event.occurred_at, TaskState::failed,
                                             transfer_failed_error(event));
  }
}

namespace {

// The batch's store failure when the library database failed under the event (rather than
// refused it).
std::optional<RouteError> store_failure(const bdl_store::DownloadEventError& error) {
  if (error.kind != bdl_store::DownloadEventError::Kind::LibraryDatabase || !bdl_store::is_store_failure(error.database)) {
    return std::nullopt;
  }
  return store_failure_of(route_errors::download_store_failed(), error.database);
}

// The batch's store failure when the task database failed under a journal write (SQLite, the
// file system or a poisoned lock, not a refusal of the change).
std::optional<RouteError> store_failure(const TaskStoreError& error) {
  if (!error.is<TaskStoreError::Database>() && !error.is<TaskStoreError::InvariantBreak>()) return std::nullopt;
  RouteError failed = route_errors::download_store_failed();
  if (const auto* database = error.get_if<TaskStoreError::Database>()) {
    failed.retryable = database->sqlite_code == core::sqlite_code::Busy || database->sqlite_code == core::sqlite_code::Locked;
  }
  return failed;
}

std::string_view rejection_code(const bdl_store::DownloadEventError& error) {
  using Kind = bdl_store::DownloadEventError::Kind;
  switch (error.kind) {
    case Kind::UnsupportedSchemaVersion:
      return codes::download::kUnsupportedSchema;
    case Kind::AlreadyTerminal:
      return codes::download::kAlreadyTerminal;
    case Kind::IllegalSequence:
      return codes::download::kIllegalSequence;
    case Kind::LibraryDatabase:
      break;
  }
  return codes::download::kStoreFailed;
}

// "download.ingest": a batch of schema "0.1" (anything else, or no object, is an unsupported
// schema); `events` other than a list is an empty batch, and each event is read on its own.
struct IngestBatch {
  json::Value schema_version;
  json::Value events;
};

Result<void, std::string> check_ingest_batch(const IngestBatch& batch) {
  if (!batch.schema_version.is_string() || batch.schema_version.as_string() != "0.1") {
    return unexpected(std::string("schemaVersion"));
  }
  return {};
}

// "download.retry": a `taskId` text, the empty text for any other value.
struct RetryParams {
  std::string task_id;
};

TELVO_JSON_RECORD(IngestBatch, "IngestBatch", skip_unknown,
                  field<&R::schema_version>("schemaVersion").defaulted(),
                  field<&R::events>("events").defaulted(),
                  check<&check_ingest_batch>())

TELVO_JSON_RECORD(RetryParams, "RetryParams", skip_unknown,
                  field<&R::task_id>("taskId").defaulted().with<LenientText>())

struct IngestTally {
  std::uint64_t folded = 0;
  std::uint64_t duplicates = 0;
  json::Array rejected;

  void reject(std::size_t index, std::string_view code, std::string reason) {
    json::Object out;
    out.insert("index", json::Value(static_cast<std::uint64_t>(index)));
    out.insert("code", json::Value(code));
    out.insert("reason", json::Value(std::move(reason)));
    rejected.emplace_back(std::move(out));
  }
};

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

class DownloadFamily final : public RouteModule {
 public:
  explicit DownloadFamily(const RouteFacilities& facilities)
      : library_(facilities.library),
        store_(facilities.store),
        intents_(facilities.part<DownloadIntentRegistry>()),
        runtime_events_(facilities.runtime_events),
        serving_(serves(facilities, Serving::download)) {}

  void bind(RouteBinder& bind) override {
    bind.route_prefix("download.");
    bind.gate(this, &DownloadFamily::available, route_errors::download_unavailable());
    bind.method("download.ingest", this, &DownloadFamily::ingest,
                {.invalid = route_errors::download_unsupported_schema()});
    bind.method("download.retry", this, &DownloadFamily::retry, {.params = ParamsForm::lenient});
  }

 private:
  bool available() const { return serving_; }

  // A store that cannot write ends the batch with the family's store failure: the events before
  // it stay stored, and the batch sent again takes them as duplicates (their tasks replayed) and
  // goes on from there. Only what the rules or a store refuse of one event is its rejection.
  json::Value ingest(const RouteCall& call, IngestBatch batch) {
    IngestTally tally;
    const json::Array empty;
    const json::Array& list = batch.events.is_array() ? batch.events.as_array() : empty;
    for (std::size_t i = 0; i < list.size(); ++i) {
      auto event = bdl_store::deserialize_download_event_v01_from_value(list[i]);
      if (!event.has_value()) {
        tally.reject(i, codes::download::kInvalidEvent, event.error().to_string());
        continue;
      }
      auto outcome = bdl_store::validate_download_event_append(*library_, *event);
      if (!outcome.has_value()) {
        if (auto failed = store_failure(outcome.error())) return call.fail(*failed);
        tally.reject(i, rejection_code(outcome.error()), bdl_store::format_download_event_error(outcome.error()));
        continue;
      }
      if (outcome->status == bdl_store::DownloadAppendOutcome::Status::Appended) {
        auto journalled = journal_download_transfer(*store_, *runtime_events_, *event);
        if (!journalled.has_value()) {
          if (auto failed = store_failure(journalled.error())) return call.fail(*failed);
          tally.reject(i, codes::download::kStoreFailed, journalled.error().to_string());
        }
        ++tally.folded;
      } else {
        if (auto failed = replay_attempt(*event, i, tally)) return call.fail(*failed);
        ++tally.duplicates;
      }
    }
    json::Object out;
    out.insert("contractVersion", json::Value("0.1"));
    out.insert("folded", json::Value(tally.folded));
    out.insert("duplicates", json::Value(tally.duplicates));
    out.insert("rejected", json::Value(std::move(tally.rejected)));
    return success_response(call.request.request_id, json::Value(std::move(out)));
  }

  // Journals the duplicate's attempt again: every stored event but the progress ones, and the last
  // progress event, in stored order. Repairs a task whose journalling failed after its event was
  // stored. A store that cannot work is the batch's failure, given back.
  std::optional<RouteError> replay_attempt(const DownloadEventV01& event, std::size_t index, IngestTally& tally) {
    auto history = bdl_store::read_download_event_history(*library_, event.download_id);
    if (!history.has_value()) {
      if (bdl_store::is_store_failure(history.error())) {
        return store_failure_of(route_errors::download_store_failed(), history.error());
      }
      tally.reject(index, codes::download::kStoreFailed, "delivery_history_unavailable");
      return std::nullopt;
    }
    filter_download_events_by_key(*history, event.attempt);
    const bdl_store::StoredDownloadEvent* last_progress = nullptr;
    for (const auto& stored : *history) {
      if (stored.kind == DownloadEventKind::Progress) last_progress = &stored;
    }
    for (const auto& stored : *history) {
      if (stored.kind == DownloadEventKind::Progress && &stored != last_progress) continue;
      auto journalled = journal_download_transfer(*store_, *runtime_events_, event_of(stored));
      if (!journalled.has_value()) {
        if (auto failed = store_failure(journalled.error())) return failed;
        tally.reject(index, codes::download::kStoreFailed, "task_journal_unavailable");
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  json::Value retry(const RouteCall& call, RetryParams params) {
    auto task = store_->load_task(params.task_id);
    if (!task.has_value()) return call.fail(route_errors::download_store_failed());
    if (!*task) return call.fail(route_errors::task_not_found());
    const std::string download_id = (*task)->correlation_id;
    auto history = bdl_store::read_download_event_history(*library_, download_id);
    if (!history.has_value()) return call.fail(route_errors::download_store_failed());
    auto fold = bdl_store::validate_download_event(download_id, *history);
    if (!fold.has_value() || history->empty()) return call.fail(route_errors::download_not_retryable());
    const bdl_store::StoredDownloadEvent& last = history->back();
    std::string_view decision;
    if (last.attempt < bdl_store::kDownloadAttemptBound) {
      if (last.kind == DownloadEventKind::Interrupted) decision = last.resumable ? "resume" : "retry";
      if (last.kind == DownloadEventKind::Failed) decision = "retry";
    }
    if (decision.empty()) return call.fail(route_errors::download_not_retryable());
    const std::uint64_t seq = intents_->queue_download_intent_event(download_id, decision);
    json::Object out;
    out.insert("contractVersion", json::Value("0.1"));
    out.insert("taskId", json::Value(params.task_id));
    out.insert("decision", json::Value(decision));
    out.insert("intentSeq", json::Value(seq));
    return success_response(call.request.request_id, json::Value(std::move(out)));
  }

  std::shared_ptr<bdl_store::BdlStore> library_;
  std::shared_ptr<orchestrator::SqliteTaskStore> store_;
  std::shared_ptr<DownloadIntentRegistry> intents_;
  std::shared_ptr<RuntimeEventQueue> runtime_events_;
  bool serving_;
};

}  // namespace

RouteModulePtr make_download_family(const RouteFacilities& facilities) {
  return std::make_unique<DownloadFamily>(facilities);
}

}  // namespace telvo::provider_host
