// Changes of one task: transitions, progress, warnings, the cancellation check, completion,
// cancellation requests, status reads and the finish of a task left active by an earlier process.
//
// Each journalled change takes its timestamp before "tasks", journals under "tasks", and only
// then changes the entry; a failed journal write marks the task persistence-failed.
#include "core/hot_path.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/runtime_errors.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace telvo::orchestrator {

using core::AppErrorV1;

namespace errors = runtime_errors;

bool TaskRuntime::completion_admitted(TaskState current, TaskState final_state) {
  if (!is_terminal_state(final_state)) return false;
  switch (current) {
    case TaskState::queued:
    case TaskState::preparing:
      return final_state == TaskState::cancelled;
    case TaskState::waiting_for_input:
    case TaskState::paused:
      return final_state == TaskState::failed || final_state == TaskState::cancelled;
    case TaskState::running:
      return true;
    default:
      return false;
  }
}

json::Value TaskRuntime::completed_payload(const std::optional<AppErrorV1>& error,
                                           std::optional<json::Value>& result) {
  if (error) return core::serialize_app_error_v1(*error);
  if (result) return std::move(*result);
  return json::Value();
}

Result<TaskEvent, AppErrorV1> TaskRuntime::transition_locked(TaskTable& table,
                                                             const std::string& task_id,
                                                             TaskState target,
                                                             const std::string& now) {
  auto it = table.find(task_id);
  if (it == table.end()) return unexpected(errors::make(errors::kUnknownTask, task_id));
  TaskEntry& entry = it->second;
  if (!is_task_transition_allowed(entry.state, target)) {
    return unexpected(errors::invalid_transition(task_id, entry.state, target));
  }
  if (entry.persistence_failed) return unexpected(errors::make(errors::kJournalAlreadyFailed, task_id));
  auto journalled = append_task_event(task_id, entry, now, TaskUpdate::StateChanged{json::Value(), target});
  if (!journalled) {
    mark_persistence_failed(task_id, entry);
    return unexpected(journal_write_failed_error(task_id, journalled.error()));
  }
  entry.revision += 1;
  entry.state = target;
  return TaskEvent{task_id, now, entry.correlation_id, json::Value(), entry.revision,
                   TaskEventKind::state_changed, target};
}

void TaskRuntime::complete_locked(TaskTable& table, const std::string& task_id,
                                  TaskState final_state, std::optional<AppErrorV1> error,
                                  std::optional<json::Value> result, const std::string& now) {
  auto it = table.find(task_id);
  if (it == table.end()) return;
  TaskEntry& entry = it->second;
  if (!completion_admitted(entry.state, final_state) || entry.persistence_failed) return;
  TaskUpdate update = TaskUpdate::Completed{std::move(error), std::move(result), final_state};
  auto journalled = append_task_event(task_id, entry, now, update);
  if (!journalled) {
    mark_persistence_failed(task_id, entry);
    return;
  }
  entry.revision += 1;
  entry.state = final_state;
  auto& completed = std::get<TaskUpdate::Completed>(update.value);
  // Published under "tasks": nothing can change the task between its journal write and this.
  publish_task_event(TaskEvent{task_id, now, entry.correlation_id,
                               completed_payload(completed.error, completed.result), entry.revision,
                               TaskEventKind::completed, final_state});
}

Result<void, AppErrorV1> TaskHandle::transition_task_state(TaskState target) const {
  TaskRuntime& rt = *runtime_;
  const std::string now = rt.clock_->now_timestamp();
  TaskEvent event;
  {
    auto table = rt.tasks_.lock();
    if (!table) return unexpected(errors::invariant_broken(table.error().message()));
    TELVO_TRY(event, rt.transition_locked(**table, task_id_, target, now));
  }
  rt.publish_task_event(std::move(event));
  return {};
}

void TaskHandle::record_task_progress(json::Value payload) const {
  TaskRuntime& rt = *runtime_;
  const std::string now = rt.clock_->now_timestamp();
  TaskEvent event;
  {
    auto table = rt.tasks_.lock();
    if (!table) return;
    auto it = (*table)->find(task_id_);
    if (it == (*table)->end()) return;
    TaskRuntime::TaskEntry& entry = it->second;
    if (is_terminal_state(entry.state) || entry.persistence_failed) return;
    TaskUpdate update = TaskUpdate::Progress{std::move(payload)};
    auto journalled = rt.append_task_event(task_id_, entry, now, update);
    if (!journalled) {
      rt.mark_persistence_failed(task_id_, entry);
      return;
    }
    entry.revision += 1;
    event = TaskEvent{task_id_, now, entry.correlation_id,
                      std::move(std::get<TaskUpdate::Progress>(update.value).payload),
                      entry.revision, TaskEventKind::progressed, entry.state};
  }
  rt.publish_task_event(std::move(event));
}

void TaskHandle::record_task_progress_group(std::vector<json::Value> payloads) const {
  if (payloads.empty()) return;
  TaskRuntime& rt = *runtime_;
  const std::string now = rt.clock_->now_timestamp();
  std::vector<TaskEvent> events;
  {
    auto table = rt.tasks_.lock();
    if (!table) return;
    auto it = (*table)->find(task_id_);
    if (it == (*table)->end()) return;
    TaskRuntime::TaskEntry& entry = it->second;
    if (is_terminal_state(entry.state) || entry.persistence_failed) return;
    auto journalled = rt.append_progress_group(task_id_, entry, now, payloads);
    if (!journalled) {
      rt.mark_persistence_failed(task_id_, entry);
      return;
    }
    events.reserve(payloads.size());
    for (json::Value& payload : payloads) {
      entry.revision += 1;
      events.push_back(TaskEvent{task_id_, now, entry.correlation_id, std::move(payload),
                                 entry.revision, TaskEventKind::progressed, entry.state});
    }
  }
  for (TaskEvent& event : events) rt.publish_task_event(std::move(event));
}

void TaskHandle::flag_task_warnings() const {
  auto table = runtime_->tasks_.lock();
  if (!table) return;
  auto it = (*table)->find(task_id_);
  if (it == (*table)->end()) return;
  if (is_active_state(it->second.state) && !it->second.persistence_failed) it->second.warnings = true;
}

bool TaskHandle::task_cancellation_requested() const {
  TaskRuntime& rt = *runtime_;
  auto table = rt.tasks_.lock();
  if (!table) return true;
  auto stored = rt.store_->load_task(task_id_);
  if (!stored || !*stored) return true;
  auto it = (*table)->find(task_id_);
  if (it == (*table)->end()) return true;
  TaskRuntime::TaskEntry& entry = it->second;
  const StoredTask& row = **stored;
  if (row.revision > entry.revision) {
    // How a cancellation written straight into the database reaches a running body.
    entry.revision = row.revision;
    entry.state = row.state;
    entry.cancellation_requested = row.cancel_requested;
  }
  return entry.cancellation_requested || entry.persistence_failed || entry.loaded_active;
}

Result<void, AppErrorV1> TaskHandle::cancelled_error_if_requested(
    std::string_view correlation_id) const {
  if (task_cancellation_requested()) {
    return unexpected(errors::make(errors::kCancelled, std::string(correlation_id)));
  }
  return {};
}

void TaskHandle::complete_task(TaskState final_state, std::optional<AppErrorV1> error,
                               std::optional<json::Value> result) const {
  TaskRuntime& rt = *runtime_;
  const std::string now = rt.clock_->now_timestamp();
  auto table = rt.tasks_.lock();
  if (!table) return;
  rt.complete_locked(**table, task_id_, final_state, std::move(error), std::move(result), now);
}

Result<void, AppErrorV1> TaskRuntime::request_task_cancellation(std::string_view task_id) {
  const std::string now = clock_->now_timestamp();
  TaskEvent event;
  {
    auto table = tasks_.lock();
    if (!table) return unexpected(errors::invariant_broken(table.error().message()));
    TaskEntry* found = find_entry_locked(**table, task_id);
    if (found == nullptr) return unexpected(errors::make(errors::kUnknownTask, std::string(task_id)));
    TaskEntry& entry = *found;
    if (is_terminal_state(entry.state)) return {};
    if (entry.persistence_failed) {
      return unexpected(errors::make(errors::kJournalWriteFailed, std::string(task_id)));
    }
    if (entry.cancellation_requested) return {};
    auto journalled =
        append_task_event(task_id, entry, now, TaskUpdate::CancellationRequested{json::Value()});
    if (!journalled) {
      mark_persistence_failed(task_id, entry);
      return unexpected(journal_write_failed_error(task_id, journalled.error()));
    }
    entry.cancellation_requested = true;
    entry.revision += 1;
    event = TaskEvent{std::string(task_id), now, entry.correlation_id, json::Value(), entry.revision,
                      TaskEventKind::cancellation_requested, entry.state};
  }
  publish_task_event(std::move(event));
  return {};
}

std::optional<RuntimeTaskStatus> TaskRuntime::read_task_handle_status(std::string_view task_id) {
  auto table = tasks_.lock();
  if (!table) return std::nullopt;
  const TaskEntry* found = find_entry_locked(**table, task_id);
  if (found == nullptr) return std::nullopt;
  const TaskEntry& entry = *found;
  return RuntimeTaskStatus{std::string(task_id),
                           entry.correlation_id,
                           entry.revision,
                           entry.cancellation_requested,
                           entry.persistence_failed || entry.loaded_active,
                           entry.persistence_failed,
                           entry.state};
}

TELVO_HOT bool TaskRuntime::task_persistence_failed(std::string_view task_id) {
  if (!any_persistence_failed_.load(std::memory_order_acquire)) return false;
  auto table = tasks_.lock();
  if (!table) return false;
  const auto found = (*table)->find(task_id);
  return found != (*table)->end() && found->second.persistence_failed;
}

std::vector<std::string> TaskRuntime::persistence_failed_task_ids() {
  std::vector<std::string> ids;
  auto table = tasks_.lock();
  if (!table) return ids;
  for (const auto& [task_id, entry] : **table) {
    if (entry.persistence_failed) ids.push_back(task_id);
  }
  return ids;
}

Result<void, AppErrorV1> TaskRuntime::finish_task_at_revision(std::string_view task_id,
                                                              std::uint64_t expected_revision,
                                                              json::Value result) {
  const std::string id(task_id);
  auto table = tasks_.lock();
  if (!table) return unexpected(errors::invariant_broken(table.error().message()));
  auto it = (*table)->find(task_id);
  if (it == (*table)->end() || it->second.persistence_failed || !it->second.loaded_active) {
    return unexpected(errors::make(errors::kInspectionConflict, id));
  }
  TaskEntry& entry = it->second;
  auto stored = store_->load_task(task_id);
  if (!stored) return unexpected(journal_write_failed_error(task_id, stored.error()));
  if (!*stored || is_terminal_state((*stored)->state) || (*stored)->revision != expected_revision) {
    return unexpected(errors::make(errors::kInspectionConflict, id));
  }
  const bool stored_cancel_flag = (*stored)->cancel_requested;
  const std::string now = clock_->now_timestamp();
  auto committed = store_->commit_task_update(
      task_id, expected_revision, now, TaskUpdate::Completed{std::nullopt, result, TaskState::cancelled});
  if (!committed) return unexpected(journal_write_failed_error(task_id, committed.error()));
  if (!*committed) return unexpected(errors::make(errors::kInspectionConflict, id));
  entry.state = TaskState::cancelled;
  entry.revision = (*committed)->revision;
  entry.cancellation_requested = stored_cancel_flag;
  entry.loaded_active = false;
  publish_task_event(TaskEvent{id, now, entry.correlation_id, std::move(result), entry.revision,
                               TaskEventKind::completed, TaskState::cancelled});
  return {};
}

}  // namespace telvo::orchestrator
