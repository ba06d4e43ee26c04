#include "acquisition/download_transfers/transfer_journal.hpp"

#include <utility>

#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace telvo::acquisition {

namespace {

using bdl_store::DownloadEventKind;
using bdl_store::DownloadEventV01;
using orchestrator::SqliteTaskStore;
using orchestrator::TaskState;
using orchestrator::TaskStoreError;
using orchestrator::TaskUpdate;

json::Value optional_byte_count(const std::optional<std::uint64_t>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

json::Value state_change_payload(const DownloadEventV01& event) {
  json::Object out;
  out.insert("receivedBytes", optional_byte_count(event.received_bytes));
  out.insert("expectedBytes", optional_byte_count(event.expected_bytes));
  return json::Value(std::move(out));
}

core::AppErrorV1 transfer_failed_error(const DownloadEventV01& event) {
  core::AppErrorV1 error;
  error.code = std::string(kDownloadTransferFailed);
  error.category = core::ErrorCategory::external_failure;
  error.message_key = "errors.download.failed";
  const bool policy = event.failure_kind == bdl_store::DownloadFailureKind::Policy;
  error.params = core::ParamMap{{"failureKind", core::ParamValue(policy ? "policy" : "unknown")}};
  error.recoverable = false;
  error.retryable = false;
  error.correlation_id = event.download_id;
  return error;
}

Result<void, TaskStoreError> commit_transfer_update(SqliteTaskStore& store, const TaskEventSink& events,
                                                    const orchestrator::StoredTask& task, std::string_view time,
                                                    TaskUpdate update) {
  TELVO_TRY(auto event, store.commit_task_update(task.task_id, task.revision, time, std::move(update)));
  if (event) events(std::move(*event));
  return {};
}

Result<void, TaskStoreError> progress_step(SqliteTaskStore& store, const TaskEventSink& events,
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
  return commit_transfer_update(store, events, *task, event.occurred_at, TaskUpdate::Progress{std::move(payload)});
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

Result<void, TaskStoreError> complete_download_transfer_task(SqliteTaskStore& store, const TaskEventSink& events,
                                                             std::string_view task_id, std::string_view time,
                                                             TaskState state, std::optional<core::AppErrorV1> error) {
  TELVO_TRY(auto task, store.load_task(task_id));
  if (!task || orchestrator::is_terminal_state(task->state)) return {};
  return commit_transfer_update(store, events, *task, time,
                                TaskUpdate::Completed{std::move(error), std::nullopt, state});
}

Result<void, TaskStoreError> journal_download_transfer(SqliteTaskStore& store, const TaskEventSink& events,
                                                       const DownloadEventV01& event) {
  if (event.kind == DownloadEventKind::Interrupted) return {};
  if (event.kind == DownloadEventKind::Progress) return progress_step(store, events, event);

  const std::string id = transfer_task_id(event.download_id, event.attempt);
  TELVO_TRY(auto existing, store.load_task(id));
  if (!existing) {
    TELVO_TRY(auto accepted, store.insert_task_with_accepted_event({id, event.download_id, event.occurred_at}));
    events(std::move(accepted.event));
  }
  if (event.kind == DownloadEventKind::Cancelled) {
    return complete_download_transfer_task(store, events, id, event.occurred_at, TaskState::cancelled, std::nullopt);
  }
  const std::pair<TaskState, TaskState> steps[] = {{TaskState::queued, TaskState::preparing},
                                                   {TaskState::preparing, TaskState::running}};
  for (const auto& [from, to] : steps) {
    TELVO_TRY(auto task, store.load_task(id));
    if (!task || task->state != from) continue;
    TELVO_TRY_VOID(commit_transfer_update(store, events, *task, event.occurred_at,
                                          TaskUpdate::StateChanged{state_change_payload(event), to}));
  }
  switch (event.kind) {
    case DownloadEventKind::Started: return progress_step(store, events, event);
    case DownloadEventKind::Completed:
      TELVO_TRY_VOID(progress_step(store, events, event));
      return complete_download_transfer_task(store, events, id, event.occurred_at, TaskState::succeeded, std::nullopt);
    default:  // Failed
      return complete_download_transfer_task(store, events, id, event.occurred_at, TaskState::failed,
                                             transfer_failed_error(event));
  }
}

}  // namespace telvo::acquisition
