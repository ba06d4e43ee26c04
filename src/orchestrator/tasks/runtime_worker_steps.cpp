// The journalled steps of workers, written in batches: while one worker's changes sync to disk
// under "tasks", the others queue theirs, and the next leader writes all of them in one
// transaction. Each change is still journalled under "tasks" before its entry changes and its
// event is published, as every other change of the runtime.
#include <utility>
#include <vector>

#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/runtime_errors.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace telvo::orchestrator {

namespace errors = runtime_errors;

namespace {

struct Ending {
  TaskState state;
  std::optional<core::AppErrorV1> error;
  std::optional<json::Value> result;
};

// The end of a task from what its body returned; a passed time limit wins over any outcome.
Ending ending_of(TaskBodyOutcome outcome, bool timed_out, bool warnings, const std::string& task_id) {
  if (timed_out) return {TaskState::failed, errors::make(errors::kTimeout, "corr-" + task_id), std::nullopt};
  if (outcome && *outcome) {
    return {warnings ? TaskState::succeeded_with_warnings : TaskState::succeeded, std::nullopt,
            std::move(**outcome)};
  }
  if (outcome || outcome.error().category == core::ErrorCategory::cancelled) {
    return {TaskState::cancelled, std::nullopt, std::nullopt};
  }
  return {TaskState::failed, std::move(outcome).error(), std::nullopt};
}

bool is_revision_conflict(const StoreResult<std::optional<TaskEvent>>& outcome) {
  return !outcome && outcome.error().is<TaskStoreError::RevisionConflict>();
}

}  // namespace

void TaskRuntime::run_worker_step(WorkerStep& step) {
  std::unique_lock lock(worker_steps_mutex_);
  worker_steps_.push_back(&step);
  while (!step.done && worker_steps_led_) worker_steps_done_.wait(lock);
  if (step.done) return;
  // Lead one batch: every step waiting now, this one among them.
  worker_steps_led_ = true;
  std::vector<WorkerStep*> batch;
  batch.swap(worker_steps_);
  lock.unlock();
  try {
    journal_worker_steps(batch);
  } catch (...) {
    lock.lock();
    for (WorkerStep* s : batch) s->done = true;
    worker_steps_led_ = false;
    worker_steps_done_.notify_all();
    throw;
  }
  lock.lock();
  for (WorkerStep* s : batch) s->done = true;
  worker_steps_led_ = false;
  worker_steps_done_.notify_all();
}

void TaskRuntime::journal_worker_steps(const std::vector<WorkerStep*>& steps) {
  auto table = tasks_.lock();
  if (!table) {
    for (WorkerStep* s : steps) {
      if (!s->completion) s->started = unexpected(errors::invariant_broken(table.error().message()));
    }
    return;
  }
  TaskTable& tasks = **table;

  // What each step writes: its changes start at changes[first] (two for a start, one for an end).
  struct Staged {
    WorkerStep* step;
    TaskEntry* entry;
    std::size_t first;
    std::optional<Ending> end;  // a completion's
  };
  std::vector<Staged> staged;
  std::vector<TaskChange> changes;
  staged.reserve(steps.size());
  changes.reserve(2 * steps.size());
  for (WorkerStep* s : steps) {
    auto it = tasks.find(s->task_id);
    if (!s->completion) {
      if (it == tasks.end()) {
        s->started = unexpected(errors::make(errors::kUnknownTask, s->task_id));
        continue;
      }
      TaskEntry& entry = it->second;
      if (!is_task_transition_allowed(entry.state, TaskState::preparing)) {
        s->started = unexpected(errors::invalid_transition(s->task_id, entry.state, TaskState::preparing));
        continue;
      }
      if (entry.persistence_failed) {
        s->started = unexpected(errors::make(errors::kJournalAlreadyFailed, s->task_id));
        continue;
      }
      staged.push_back(Staged{s, &entry, changes.size(), std::nullopt});
      changes.push_back(TaskChange{s->task_id, entry.revision,
                                   TaskUpdate::StateChanged{json::Value(), TaskState::preparing}, s->first_at,
                                   KnownTaskRow{entry.correlation_id, entry.state, entry.cancellation_requested}});
      changes.push_back(TaskChange{s->task_id, entry.revision + 1,
                                   TaskUpdate::StateChanged{json::Value(), TaskState::running}, s->second_at,
                                   KnownTaskRow{entry.correlation_id, TaskState::preparing,
                                                entry.cancellation_requested}});
    } else {
      if (it == tasks.end()) continue;
      TaskEntry& entry = it->second;
      Ending end = ending_of(std::move(s->outcome), entry.timed_out, entry.warnings, s->task_id);
      if (!completion_admitted(entry.state, end.state) || entry.persistence_failed) continue;
      changes.push_back(TaskChange{s->task_id, entry.revision,
                                   TaskUpdate::Completed{end.error, end.result, end.state}, s->first_at,
                                   KnownTaskRow{entry.correlation_id, entry.state, entry.cancellation_requested}});
      staged.push_back(Staged{s, &entry, changes.size() - 1, std::move(end)});
    }
  }
  if (staged.empty()) return;

  auto outcomes = store_->commit_task_updates({}, std::move(changes));
  // Events go out under "tasks", in step order: nothing can change these tasks between their
  // journal write and their event.
  auto applied = [&](Staged& st, TaskState target, const std::string& at, json::Value payload,
                     TaskEventKind kind) {
    TaskEntry& entry = *st.entry;
    entry.revision += 1;
    entry.state = target;
    publish_task_event(TaskEvent{st.step->task_id, at, entry.correlation_id, std::move(payload), entry.revision,
                                 kind, target});
  };
  // A change that failed other than by a revision conflict ends the task's journal.
  auto failed = [&](Staged& st, const TaskStoreError& error) {
    WorkerStep& s = *st.step;
    mark_persistence_failed(s.task_id, *st.entry);
    if (!s.completion) s.started = unexpected(journal_write_failed_error(s.task_id, error));
  };
  for (Staged& st : staged) {
    WorkerStep& s = *st.step;
    if (!outcomes) {
      failed(st, outcomes.error());
      continue;
    }
    if (!s.completion) {
      auto& preparing = (*outcomes)[st.first];
      auto& running = (*outcomes)[st.first + 1];
      std::size_t journalled = 0;
      if (preparing) {
        applied(st, TaskState::preparing, s.first_at, json::Value(), TaskEventKind::state_changed);
        journalled = 1;
        if (running) {
          applied(st, TaskState::running, s.second_at, json::Value(), TaskEventKind::state_changed);
          journalled = 2;
        } else if (!is_revision_conflict(running)) {
          failed(st, running.error());
          continue;
        }
      } else if (!is_revision_conflict(preparing)) {
        failed(st, preparing.error());
        continue;
      }
      // After a revision conflict the rest is made again one change at a time, which adopts a
      // cancellation the host wrote straight into the database meanwhile.
      const std::pair<TaskState, const std::string*> transitions[] = {{TaskState::preparing, &s.first_at},
                                                                      {TaskState::running, &s.second_at}};
      for (std::size_t i = journalled; i < 2; ++i) {
        auto event = transition_locked(tasks, s.task_id, transitions[i].first, *transitions[i].second);
        if (!event) {
          s.started = unexpected(std::move(event).error());
          break;
        }
        publish_task_event(std::move(*event));
      }
      continue;
    }
    auto& completed = (*outcomes)[st.first];
    Ending& end = *st.end;
    if (completed) {
      applied(st, end.state, s.first_at, completed_payload(end.error, end.result), TaskEventKind::completed);
    } else if (is_revision_conflict(completed)) {
      complete_locked(tasks, s.task_id, end.state, std::move(end.error), std::move(end.result), s.first_at);
    } else {
      failed(st, completed.error());
    }
  }
}

}  // namespace telvo::orchestrator
