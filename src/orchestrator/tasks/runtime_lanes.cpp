// Lanes, the worker thread of each task and its time-limit thread.
#include <algorithm>
#include <utility>
#include <vector>
#include <thread>

#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/runtime_errors.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace telvo::orchestrator {

using core::AppErrorV1;

namespace errors = runtime_errors;
using std::chrono::steady_clock;

namespace {

constexpr std::chrono::milliseconds kLaneRecheck{200};

AppErrorV1 lane_error(const errors::ErrorSpec& spec) { return errors::make(spec, "task-lane"); }

// Only the head may start (arrival order), within capacity, an exclusive task only alone, and
// never beside a running task with the same key.
bool is_admissible(const std::deque<TaskLaneEntry>& queued, const std::vector<TaskLaneEntry>& running,
                   std::uint32_t capacity, std::string_view task_id) {
  if (queued.empty() || queued.front().task_id != task_id) return false;
  if (running.size() >= capacity) return false;
  if (running.empty()) return true;
  const TaskLaneEntry& head = queued.front();
  if (head.exclusive) return false;
  for (const TaskLaneEntry& r : running) {
    if (r.exclusive) return false;
    if (head.key && r.key && *head.key == *r.key) return false;
  }
  return true;
}

std::string correlation_id_of(const TaskHandle& handle) {
  auto status = handle.runtime()->read_task_handle_status(handle.task_id());
  return status ? status->correlation_id : "corr-" + handle.task_id();
}

}  // namespace

// ---- Lanes ----

Result<std::shared_ptr<TaskLane>, AppErrorV1> new_task_lane(std::uint64_t capacity) {
  auto lane = new_task_lane_default();
  TELVO_TRY_VOID(lane->set_lane_capacity(capacity));
  return lane;
}

std::shared_ptr<TaskLane> new_task_lane_default() { return std::make_shared<TaskLane>(); }

Result<void, AppErrorV1> TaskLane::set_lane_capacity(std::uint64_t capacity) {
  if (capacity < 1 || capacity > 3) return unexpected(lane_error(errors::kLaneCapacityInvalid));
  auto guard = mutex_.lock();
  if (!guard) return unexpected(errors::invariant_broken(guard.error().message()));
  if (!running_.empty() || !queued_.empty()) return unexpected(lane_error(errors::kLaneBusy));
  capacity_ = static_cast<std::uint32_t>(capacity);
  return {};
}

Result<bool, AppErrorV1> TaskLane::lane_is_idle() {
  auto guard = mutex_.lock();
  if (!guard) return unexpected(errors::invariant_broken(guard.error().message()));
  return running_.empty() && queued_.empty();
}

Result<TaskLaneSnapshot, AppErrorV1> TaskLane::snapshot_task_lane() {
  auto guard = mutex_.lock();
  if (!guard) return unexpected(errors::invariant_broken(guard.error().message()));
  TaskLaneSnapshot snapshot;
  snapshot.capacity = capacity_;
  for (const auto& e : running_) snapshot.running.push_back(e.task_id);
  for (const auto& e : queued_) snapshot.queued.push_back(e.task_id);
  return snapshot;
}

void TaskLane::release_lane_slot(std::string_view task_id) {
  {
    auto guard = mutex_.lock();
    if (!guard) return;
    std::erase_if(running_, [&](const TaskLaneEntry& e) { return e.task_id == task_id; });
  }
  turn_.notify_all();
}

void TaskLane::enqueue(TaskLaneEntry entry) {
  if (auto guard = mutex_.lock()) queued_.push_back(std::move(entry));
}

void TaskLane::remove_queued(std::string_view task_id) {
  {
    auto guard = mutex_.lock();
    if (!guard) return;
    std::erase_if(queued_, [&](const TaskLaneEntry& e) { return e.task_id == task_id; });
  }
  turn_.notify_all();
}

TaskLane::Admission TaskLane::wait_for_admission(const TaskHandle& handle) {
  const std::string& task_id = handle.task_id();
  for (;;) {
    const bool must_stop = handle.task_cancellation_requested();
    Admission decision;
    {
      auto guard = mutex_.lock();
      if (!guard) return Admission::broken;
      if (must_stop) {
        std::erase_if(queued_, [&](const TaskLaneEntry& e) { return e.task_id == task_id; });
        decision = Admission::cancelled;
      } else if (is_admissible(queued_, running_, capacity_, task_id)) {
        running_.push_back(std::move(queued_.front()));
        queued_.pop_front();
        decision = Admission::admitted;
      } else {
        if (!guard->wait_for(turn_, kLaneRecheck)) return Admission::broken;
        continue;
      }
    }
    turn_.notify_all();
    return decision;
  }
}

// ---- Time limits ----

steady_clock::time_point time_limit_deadline(TimeLimit limit, steady_clock::time_point from) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const auto last = steady_clock::time_point::max();
  const nanoseconds room = last - from;
  const auto room_seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<seconds>(room).count());
  if (limit.seconds >= room_seconds) return last;
  const nanoseconds whole = seconds(static_cast<std::int64_t>(limit.seconds));
  const nanoseconds fraction(static_cast<std::int64_t>(limit.nanoseconds));
  if (fraction >= room - whole) return last;
  return from + whole + fraction;
}

void TaskRuntime::run_task_timeout(const std::string& task_id, steady_clock::time_point deadline,
                                   const std::shared_ptr<TaskRuntime>& runtime) {
  // One sleep for the whole limit; a task that ended before it is found terminal afterwards.
  std::this_thread::sleep_until(deadline);
  TaskRuntime& rt = *runtime;
  const std::string now = rt.clock_->now_timestamp();
  TaskEvent event;
  {
    auto table = rt.tasks_.lock();
    if (!table) return;
    auto it = (*table)->find(task_id);
    if (it == (*table)->end()) return;
    TaskEntry& entry = it->second;
    if (is_terminal_state(entry.state) || entry.persistence_failed) return;
    if (entry.cancellation_requested) {
      entry.timed_out = true;
      return;
    }
    json::Object reason;
    reason.insert("reason", json::Value("timeout"));
    json::Value payload(std::move(reason));
    auto journalled =
        rt.append_task_event(task_id, entry, now, TaskUpdate::CancellationRequested{payload});
    if (!journalled) {
      rt.mark_persistence_failed(task_id, entry);
      return;
    }
    entry.cancellation_requested = true;
    entry.timed_out = true;
    entry.revision += 1;
    event = TaskEvent{task_id, now, entry.correlation_id, std::move(payload), entry.revision,
                      TaskEventKind::cancellation_requested, entry.state};
  }
  rt.publish_task_event(std::move(event));
}

// ---- Worker ----

void TaskRuntime::fail_task_before_start(const TaskHandle& handle,
                                         const std::shared_ptr<TaskLane>& lane, AppErrorV1 error) {
  if (lane) lane->remove_queued(handle.task_id());
  // Only a running task may end as failed.
  if (!handle.transition_task_state(TaskState::preparing)) return;
  if (!handle.transition_task_state(TaskState::running)) return;
  handle.complete_task(TaskState::failed, std::move(error), std::nullopt);
}

void TaskRuntime::run_task_worker(const std::string& task_id,
                                  const std::shared_ptr<TaskRuntime>& runtime, TaskBody body,
                                  const std::shared_ptr<TaskLane>& lane) {
  TaskHandle handle(task_id, runtime);
  bool holds_slot = false;
  try {
    if (lane) {
      switch (lane->wait_for_admission(handle)) {
        case TaskLane::Admission::admitted:
          holds_slot = true;
          break;
        case TaskLane::Admission::cancelled:
          handle.complete_task(TaskState::cancelled, std::nullopt, std::nullopt);
          return;
        case TaskLane::Admission::broken:
          fail_task_before_start(handle, nullptr, errors::invariant_broken("lane poisoned"));
          return;
      }
    }
    run_admitted_task(handle, std::move(body));
  } catch (...) {
    // An invariant broke inside the runtime (a mutex poisoned on the way); the slot still goes.
  }
  if (holds_slot) lane->release_lane_slot(task_id);
}

void TaskRuntime::run_admitted_task(const TaskHandle& handle, TaskBody body) {
  TaskRuntime& rt = *handle.runtime();
  // Preparing and running are journalled back to back in one step.
  WorkerStep start;
  start.task_id = handle.task_id();
  start.first_at = rt.clock_->now_timestamp();
  start.second_at = rt.clock_->now_timestamp();
  rt.run_worker_step(start);
  if (!start.started) {
    handle.complete_task(TaskState::failed, std::move(start.started).error(), std::nullopt);
    return;
  }

  TaskBodyOutcome outcome = [&]() -> TaskBodyOutcome {
    try {
      return body(handle);
    } catch (...) {
      // A body that throws ends its task as failed instead of leaving it active.
      return unexpected(errors::make(errors::kBodyFailed, correlation_id_of(handle)));
    }
  }();
  body = nullptr;  // what the body holds goes before its task ends

  WorkerStep end;
  end.completion = true;
  end.task_id = handle.task_id();
  end.first_at = rt.clock_->now_timestamp();
  end.outcome = std::move(outcome);
  rt.run_worker_step(end);
}

}  // namespace telvo::orchestrator
