// The runtime core: opening over the store, the journal append, subscribers and submission.
#include "orchestrator/tasks/runtime.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <variant>

#include "orchestrator/tasks/runtime_errors.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "platform/std_streams.hpp"

namespace telvo::orchestrator {

using core::AppErrorV1;

namespace errors = runtime_errors;

bool start_detached_thread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

AppErrorV1 journal_write_failed_error(std::string_view task_id, const TaskStoreError& /*dropped*/) {
  return errors::make(errors::kJournalWriteFailed, "corr-" + std::string(task_id));
}

bool is_task_journal_refusal(const AppErrorV1& error) {
  return error.code == errors::kJournalWriteFailed.code || error.code == errors::kJournalRecoveryRequired.code ||
         error.code == errors::kStoreBusy.code;
}

TaskRuntime::TaskRuntime(std::shared_ptr<SqliteTaskStore> store, std::shared_ptr<core::Clock> clock,
                         std::shared_ptr<core::TaskIdGenerator> ids, ThreadStarter start_thread)
    : store_(std::move(store)),
      clock_(std::move(clock)),
      ids_(std::move(ids)),
      start_thread_(std::move(start_thread)) {
  if (!start_thread_) {
    // Worker and time-limit threads come from a pool that keeps finished threads for reuse.
    pool_ = std::make_unique<WorkerPool>();
    start_thread_ = [pool = pool_.get()](std::function<void()> work) { return pool->run(std::move(work)); };
  }
}

StoreResult<std::shared_ptr<TaskRuntime>> open_task_runtime(
    std::shared_ptr<SqliteTaskStore> store, std::shared_ptr<core::Clock> clock,
    std::shared_ptr<core::TaskIdGenerator> ids, ThreadStarter start_thread) {
  TELVO_TRY(const OpenTaskHeads open, store->list_open_task_heads());
  return open_task_runtime_from_open(open, std::move(store), std::move(clock), std::move(ids),
                                     std::move(start_thread));
}

StoreResult<std::shared_ptr<TaskRuntime>> open_task_runtime_from_open(
    const OpenTaskHeads& open, std::shared_ptr<SqliteTaskStore> store, std::shared_ptr<core::Clock> clock,
    std::shared_ptr<core::TaskIdGenerator> ids, ThreadStarter start_thread) {
  TELVO_TRY(auto runtime, open_task_runtime_from(open.heads, std::move(store), std::move(clock), std::move(ids),
                                                 std::move(start_thread)));
  runtime->history_mark_ = open.history_mark;
  return runtime;
}

TaskRuntime::TaskEntry* TaskRuntime::find_entry_locked(TaskTable& table, std::string_view task_id) {
  const auto found = table.find(task_id);
  if (found != table.end()) return &found->second;
  if (!history_mark_) return nullptr;
  // A read failure leaves the task unknown, as a task missing from the table always was.
  auto head = store_->load_task_head_up_to(task_id, *history_mark_);
  if (!head || !*head) return nullptr;
  TaskEntry entry;
  entry.correlation_id = (*head)->correlation_id;
  entry.revision = (*head)->revision;
  entry.state = (*head)->state;
  entry.cancellation_requested = (*head)->cancel_requested;
  entry.loaded_active = is_active_state((*head)->state);
  return &table.insert_or_assign(std::string(task_id), std::move(entry)).first->second;
}

StoreResult<std::shared_ptr<TaskRuntime>> open_task_runtime_from(
    const std::vector<TaskHead>& rows, std::shared_ptr<SqliteTaskStore> store,
    std::shared_ptr<core::Clock> clock, std::shared_ptr<core::TaskIdGenerator> ids,
    ThreadStarter start_thread) {
  auto runtime = std::make_shared<TaskRuntime>(std::move(store), std::move(clock), std::move(ids),
                                               std::move(start_thread));
  TELVO_TRY(auto table, runtime->tasks_.lock());
  table->reserve(rows.size());
  for (const TaskHead& row : rows) {
    TaskRuntime::TaskEntry entry;
    entry.correlation_id = row.correlation_id;
    entry.revision = row.revision;
    entry.state = row.state;
    entry.cancellation_requested = row.cancel_requested;
    entry.loaded_active = is_active_state(row.state);
    table->insert_or_assign(row.task_id, std::move(entry));
  }
  return runtime;
}

// ---- Journal and subscribers ----

StoreResult<bool> TaskRuntime::adopt_host_cancellation(std::string_view task_id, TaskEntry& entry) {
  TELVO_TRY(auto row, store_->load_task(task_id));
  if (!row) return false;
  const bool host_cancelled = row->revision == entry.revision + 1 && row->state == entry.state &&
                              row->cancel_requested && !entry.cancellation_requested;
  if (!host_cancelled) return false;
  entry.revision = row->revision;
  entry.cancellation_requested = true;
  return true;
}

StoreResult<void> TaskRuntime::append_task_event(std::string_view task_id, TaskEntry& entry,
                                                 std::string_view occurred_at,
                                                 const TaskUpdate& update) {
  // The runtime holds the row as stored: it is read back only when the write finds it moved.
  for (bool retried = false;; retried = true) {
    const KnownTaskRow known{entry.correlation_id, entry.state, entry.cancellation_requested};
    auto committed = store_->commit_task_update(task_id, entry.revision, occurred_at, update, &known);
    if (committed) return {};
    if (retried || !committed.error().is<TaskStoreError::RevisionConflict>()) {
      return unexpected(std::move(committed).error());
    }
    TELVO_TRY(bool adopted, adopt_host_cancellation(task_id, entry));
    if (!adopted) return unexpected(std::move(committed).error());
  }
}

StoreResult<void> TaskRuntime::append_progress_group(std::string_view task_id, TaskEntry& entry,
                                                     std::string_view occurred_at,
                                                     const std::vector<json::Value>& payloads) {
  for (bool retried = false;; retried = true) {
    const KnownTaskRow known{entry.correlation_id, entry.state, entry.cancellation_requested};
    auto committed =
        store_->commit_task_progress_group(task_id, entry.revision, occurred_at, payloads, &known);
    if (committed) return {};
    if (retried || !committed.error().is<TaskStoreError::RevisionConflict>()) {
      return unexpected(std::move(committed).error());
    }
    TELVO_TRY(bool adopted, adopt_host_cancellation(task_id, entry));
    if (!adopted) return unexpected(std::move(committed).error());
  }
}

void TaskRuntime::mark_persistence_failed(std::string_view task_id, TaskEntry& entry) {
  entry.persistence_failed = true;
  any_persistence_failed_.store(true, std::memory_order_release);
  entry.revision += 1;
  report_task_persistence_failure(task_id, entry.state, entry.revision, entry.correlation_id);
}

Result<core::Receiver<TaskEvent>, AppErrorV1> TaskRuntime::subscribe_task_events() {
  auto [sender, receiver] = core::make_channel<TaskEvent>();
  TELVO_TRY_VOID(add_task_event_sink([sender = std::move(sender)](TaskEvent event) mutable {
    return sender.send(std::move(event)).has_value();
  }));
  return std::move(receiver);
}

Result<void, AppErrorV1> TaskRuntime::add_task_event_sink(TaskEventSink sink) {
  auto subscribers = subscribers_.lock();
  if (!subscribers) return unexpected(errors::invariant_broken(subscribers.error().message()));
  (*subscribers)->push_back(std::move(sink));
  return {};
}

void TaskRuntime::publish_task_event(TaskEvent event) {
  auto subscribers = subscribers_.lock();
  if (!subscribers) return;
  Subscribers& list = **subscribers;
  for (std::size_t i = 0; i < list.size();) {
    // The last subscriber takes the event itself; the others get copies.
    const bool kept = i + 1 == list.size() ? list[i](std::move(event)) : list[i](event);
    if (kept) {
      ++i;
    } else {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void TaskRuntime::report_task_persistence_failure(std::string_view task_id, TaskState state,
                                                  std::uint64_t revision,
                                                  std::string_view correlation_id) {
  AppErrorV1 error = journal_write_failed_error(task_id, TaskStoreError());
  publish_task_event(TaskEvent{std::string(task_id), clock_->now_timestamp(),
                               std::string(correlation_id), core::serialize_app_error_v1(error),
                               revision, TaskEventKind::persistence_failed, state});
}

Result<std::vector<RuntimeTaskStatus>, AppErrorV1> TaskRuntime::list_active_runtime_tasks() {
  std::vector<RuntimeTaskStatus> statuses;
  {
    auto table = tasks_.lock();
    if (!table) return unexpected(errors::invariant_broken(table.error().message()));
    statuses.reserve((*table)->size());
    for (const auto& [id, entry] : **table) {
      statuses.push_back(RuntimeTaskStatus{id, entry.correlation_id, entry.revision,
                                           entry.cancellation_requested,
                                           entry.persistence_failed || entry.loaded_active,
                                           entry.persistence_failed, entry.state});
    }
  }
  std::sort(statuses.begin(), statuses.end(),
            [](const RuntimeTaskStatus& a, const RuntimeTaskStatus& b) { return a.task_id < b.task_id; });
  return statuses;
}

// ---- Submission ----

bool TaskRuntime::journal_healthy() const { return store_->journal_healthy(); }

std::optional<AppErrorV1> task_journal_refusal_of_code(std::string_view code) {
  for (const errors::ErrorSpec* spec :
       {&errors::kJournalWriteFailed, &errors::kJournalRecoveryRequired, &errors::kStoreBusy}) {
    if (code != spec->code) continue;
    AppErrorV1 refusal = errors::make(*spec, "");
    refusal.retryable = spec == &errors::kStoreBusy;
    return refusal;
  }
  return std::nullopt;
}

AppErrorV1 journal_recovery_required_error() {
  return errors::make(errors::kJournalRecoveryRequired, "corr-journal-recovery");
}

AppErrorV1 refuse_unrecorded_task(SqliteTaskStore& store, std::string_view task_id, std::string_view correlation_id,
                                  const TaskStoreError& error) {
  if (error.is<TaskStoreError::JournalRecoveryRequired>()) return journal_recovery_required_error();
  if (is_task_store_busy(error)) {
    // Another connection held the database: the transaction never took its write lock, so nothing
    // of the task was written and the same command may be sent again once the lock is gone.
    AppErrorV1 busy = errors::make(errors::kStoreBusy, std::string(correlation_id));
    busy.retryable = true;
    return busy;
  }
  // Whether the rows reached the database is not known: no later task may be journalled beside
  // them in this process.
  store.clear_journal_healthy();
  platform::write_stderr_line("TELVO provider: the task database failed while recording task " + std::string(task_id) +
                              " (" + error.to_string() +
                              "); every later command that starts a task is refused with "
                              "telvo.task.journal_recovery_required until the provider is started again");
  return journal_write_failed_error(task_id, error);
}

Result<CommandAcceptedV1, AppErrorV1> TaskRuntime::submit_task(
    TaskSpec spec, std::optional<IdempotencyRequest> idempotency, std::optional<LaneRequest> lane) {
  if (!journal_healthy()) {
    return unexpected(journal_recovery_required_error());
  }
  const std::string task_id = ids_->next_task_id();
  const std::string correlation_id =
      spec.correlation_id ? *spec.correlation_id : "corr-" + task_id;
  const CommandAcceptedV1 receipt{1, task_id, 1, TaskState::queued};
  const NewTaskRow row{task_id, correlation_id, clock_->now_timestamp()};
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (spec.time_limit) {
    deadline = time_limit_deadline(*spec.time_limit, std::chrono::steady_clock::now());
  }

  // A command record is stored as an idempotency row keyed by the new task's id.
  const bool recorded = !idempotency && spec.command_record;
  if (recorded) {
    idempotency = IdempotencyRequest{std::move(spec.command_record->kind), task_id,
                                     std::move(spec.command_record->detail)};
  }

  {
    auto table = tasks_.lock();
    if (!table) return unexpected(errors::invariant_broken(table.error().message()));
    if ((recorded || !idempotency) && find_entry_locked(**table, task_id) != nullptr) {
      return unexpected(errors::make(errors::kIdCollision, "corr-" + task_id));
    }
    if (idempotency) {
      auto accepted = store_->accept_idempotent_command(
          idempotency->command_kind, idempotency->idempotency_key,
          idempotency->request_fingerprint, row, serialize_command_accepted_v1(receipt));
      // A record under this task id that is already there names another task: the id is taken.
      const bool record_taken = recorded && (accepted ? std::holds_alternative<CommandAcceptance::Replayed>(accepted->value)
                                                      : accepted.error().is<TaskStoreError::IdempotencyConflict>());
      if (record_taken) return unexpected(errors::make(errors::kIdCollision, "corr-" + task_id));
      if (!accepted) {
        if (accepted.error().is<TaskStoreError::IdempotencyConflict>()) {
          return unexpected(errors::make(errors::kIdempotencyConflict, correlation_id));
        }
        return unexpected(refuse_unrecorded_task(*store_, task_id, correlation_id, accepted.error()));
      }
      if (auto* replayed = std::get_if<CommandAcceptance::Replayed>(&accepted->value)) {
        auto stored = deserialize_command_accepted_v1(std::move(replayed->response));
        if (!stored) return unexpected(errors::make(errors::kInvalidReceipt, correlation_id));
        return std::move(stored).value();
      }
    } else {
      auto inserted = store_->insert_task_with_accepted_event(row);
      if (!inserted) return unexpected(refuse_unrecorded_task(*store_, task_id, correlation_id, inserted.error()));
    }
    TaskEntry entry;
    entry.correlation_id = correlation_id;
    (*table)->insert_or_assign(task_id, std::move(entry));
    if (lane) lane->lane->enqueue(TaskLaneEntry{task_id, std::move(lane->key), lane->exclusive});
  }

  publish_task_event(TaskEvent{task_id, row.created_at, correlation_id, json::Value(), 1,
                               TaskEventKind::accepted, TaskState::queued});
  start_threads(task_id, correlation_id, std::move(spec.body),
                lane ? std::move(lane->lane) : nullptr, deadline);
  return receipt;
}

Result<CommandAcceptedV1, AppErrorV1> TaskRuntime::submit_task_plain(TaskSpec spec) {
  return submit_task(std::move(spec), std::nullopt, std::nullopt);
}

Result<CommandAcceptedV1, AppErrorV1> TaskRuntime::submit_task_idempotent(
    TaskSpec spec, IdempotencyRequest idempotency) {
  return submit_task(std::move(spec), std::move(idempotency), std::nullopt);
}

Result<CommandAcceptedV1, AppErrorV1> TaskRuntime::submit_task_on_lane(TaskSpec spec,
                                                                       LaneRequest lane) {
  return submit_task(std::move(spec), std::nullopt, std::move(lane));
}

Result<CommandAcceptedV1, AppErrorV1> TaskRuntime::submit_task_with_correlation(
    TaskSpec spec, LaneRequest lane, IdempotencyRequest idempotency) {
  return submit_task(std::move(spec), std::move(idempotency), std::move(lane));
}

void TaskRuntime::start_threads(const std::string& task_id, const std::string& correlation_id,
                                TaskBody body,
                                std::shared_ptr<TaskLane> lane,
                                std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto self = shared_from_this();
  const bool worker_started =
      start_thread_([task_id, self, body = std::move(body), lane]() mutable {
        run_task_worker(task_id, self, std::move(body), lane);
      });
  if (!worker_started) {
    // Nothing else would ever move the task on or free its place in the lane.
    fail_task_before_start(TaskHandle(task_id, self), lane,
                           errors::make(errors::kWorkerStartFailed, correlation_id));
    return;
  }
  if (deadline) {
    // A refused time-limit thread leaves the task running without its limit.
    (void)start_thread_([task_id, self, at = *deadline] { run_task_timeout(task_id, at, self); });
  }
}

}  // namespace telvo::orchestrator
