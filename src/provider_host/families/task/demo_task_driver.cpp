#include "core/hot_path.hpp"
#include "provider_host/families/task/demo_task_driver.hpp"

#include <optional>
#include <string>
#include <utility>

#include "core/app_error.hpp"
#include "core/time.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_host/routing/task_events.hpp"

namespace telvo::provider_host {

namespace {

using orchestrator::StoredTask;
using orchestrator::TaskState;
using orchestrator::TaskUpdate;

// A demonstration task's next step: queued to preparing, preparing to running, running to
// cancelled once cancellation is requested; none while it waits.
std::optional<TaskUpdate> next_demo_step(const LiveDemoTask& task) {
  if (!demo_task_has_next_step(task)) return std::nullopt;
  if (task.state == TaskState::queued) {
    return TaskUpdate(TaskUpdate::StateChanged{json::Value(json::Object()), TaskState::preparing});
  }
  if (task.state == TaskState::preparing) {
    return TaskUpdate(TaskUpdate::StateChanged{json::Value(json::Object()), TaskState::running});
  }
  return TaskUpdate(TaskUpdate::Completed{std::nullopt, std::nullopt, TaskState::cancelled});
}

// A demonstration step that could not be journalled: as for a runtime task whose journal write
// failed, the task takes no further step in this process and the front end hears of it by a
// "task.persistenceFailed" event, with the revision the step would have had.
EventFrame demo_persistence_failure(const std::string& task_id, LiveDemoTask& task, const core::Clock& clock) {
  task.persistence_failed = true;
  const core::AppErrorV1 error = orchestrator::journal_write_failed_error(task_id, orchestrator::TaskStoreError());
  return task_event_frame(orchestrator::TaskEvent{task_id, clock.now_timestamp(), task.correlation_id,
                                                  core::serialize_app_error_v1(error), task.revision + 1,
                                                  orchestrator::TaskEventKind::persistence_failed, task.state});
}

// The store found the row other than the driver remembers it.
bool row_moved(const orchestrator::TaskStoreError& error) {
  return error.is<orchestrator::TaskStoreError::RevisionConflict>() ||
         error.is<orchestrator::TaskStoreError::UnknownTask>() ||
         error.is<orchestrator::TaskStoreError::TerminalTask>();
}

}  // namespace

bool is_demo_task_id(std::string_view task_id) { return task_id.starts_with("demo-"); }

namespace {

// The steps of the demonstration tasks that are due; off the hot run, since a line with none due
// does not come here.
[[gnu::noinline]] std::vector<EventFrame> advance_due_demo_tasks(LiveDemoTasks& tasks,
                                                                 const std::vector<LiveDemoTasks::iterator>& due,
                                                                 orchestrator::SqliteTaskStore& store,
                                                                 const core::Clock& clock) {
  std::vector<EventFrame> frames;
  for (LiveDemoTasks::iterator it : due) {
    const std::string& task_id = it->first.second;
    LiveDemoTask& task = it->second;
    std::optional<TaskUpdate> update = next_demo_step(task);
    const orchestrator::KnownTaskRow known{task.correlation_id, task.state, task.cancel_requested};
    auto event = store.commit_task_update(task_id, task.revision, clock.now_timestamp(), std::move(*update), &known);
    if (!event.has_value() && row_moved(event.error())) {
      // The row is not as remembered: read it back and take the step from what is stored.
      auto loaded = store.load_task(task_id);
      if (!loaded.has_value()) {
        frames.push_back(demo_persistence_failure(task_id, task, clock));
        tasks.settle(it);
        continue;
      }
      if (!*loaded) {
        task.state = TaskState::cancelled;  // gone: no longer tracked
        tasks.settle(it);
        continue;
      }
      const StoredTask& stored = **loaded;
      task = LiveDemoTask{stored.correlation_id, stored.state, stored.revision, stored.cancel_requested};
      if (!demo_task_has_next_step(task)) {
        tasks.settle(it);
        continue;
      }
      event = store.commit_task_update(task_id, task.revision, clock.now_timestamp(), *next_demo_step(task));
    }
    if (!event.has_value()) {
      frames.push_back(demo_persistence_failure(task_id, task, clock));
      tasks.settle(it);
      continue;
    }
    if (*event) {
      task.state = (*event)->state;
      task.revision = (*event)->revision;
      frames.push_back(task_event_frame(**event));
    }
    tasks.settle(it);
  }
  return frames;
}

}  // namespace

TELVO_HOT std::vector<EventFrame> advance_live_demo_tasks(LiveDemoTasks& tasks, orchestrator::SqliteTaskStore& store,
                                                          const core::Clock& clock) {
  const std::vector<LiveDemoTasks::iterator> due = tasks.due();
  if (due.empty()) return {};
  return advance_due_demo_tasks(tasks, due, store, clock);
}

void track_demo_task_left_open(LiveDemoTasks& tasks, const orchestrator::TaskHead& task) {
  if (!is_demo_task_id(task.task_id)) return;
  tasks.track(task.created_at, task.task_id,
              LiveDemoTask{task.correlation_id, task.state, task.revision, task.cancel_requested});
}

}  // namespace telvo::provider_host
