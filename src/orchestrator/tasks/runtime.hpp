// The task runtime: the in-process owner of tasks. It creates tasks in the task store, runs each
// on a worker thread of its own (under an optional capacity-limited TaskLane and time limit),
// journals every change of a task into the store before anyone hears of it, and publishes each
// journalled change as a TaskEvent to its subscribers: channels, and sinks called on the
// publishing thread itself.
//
// Threads. A TaskRuntime is shared (std::shared_ptr) between the service that opened it, every
// worker and time-limit thread and every TaskHandle; any thread may call any operation. Locks,
// always taken in this order and never the other way: "tasks" (the in-memory table), then the
// store's connection lock, then "subscribers"; "tasks" before a lane's "lane". The worker never
// holds "lane" and "tasks" together. Accepted, state-changed, progressed and
// cancellation-requested events are published after "tasks" is released; completed and
// persistence-failed events while it is still held. Task bodies run without any lock held.
//
// A task body reports through its TaskHandle: progress, warnings, and the cancellation check
// that tells it to stop. Worker and time-limit threads are detached and never joined; by default
// they come from a WorkerPool, one live task per thread, idle threads ending with the runtime.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/app_error.hpp"
#include "core/channel.hpp"
#include "core/sync.hpp"
#include "core/text_keyed.hpp"
#include "core/time.hpp"
#include "orchestrator/tasks/task_records.hpp"
#include "orchestrator/tasks/task_store_error.hpp"
#include "orchestrator/tasks/worker_pool.hpp"

namespace telvo::orchestrator {

class TaskRuntime;
class TaskLane;
// The task store (orchestrator/tasks/sqlite_task_store.hpp), which the runtime holds.
class SqliteTaskStore;
struct TaskHead;
struct OpenTaskHeads;
struct TaskUpdate;

// What the worker hands to a task body and to the operations on a running task.
class TaskHandle {
 public:
  TaskHandle(std::string task_id, std::shared_ptr<TaskRuntime> runtime)
      : task_id_(std::move(task_id)), runtime_(std::move(runtime)) {}

  const std::string& task_id() const { return task_id_; }
  const std::shared_ptr<TaskRuntime>& runtime() const { return runtime_; }

  // The worker moves its task to preparing and then running with this.
  Result<void, core::AppErrorV1> transition_task_state(TaskState target) const;
  // Journals and publishes a progress event; dropped for an ended or unknown task.
  void record_task_progress(json::Value payload) const;
  // Several progress events in one transaction, each with its own revision and event, published
  // in order. Dropped like a single one; a failed write journals and publishes none of them.
  void record_task_progress_group(std::vector<json::Value> payloads) const;
  // A successful end becomes "succeeded_with_warnings".
  void flag_task_warnings() const;
  // True when the body must stop: a cancellation was requested (in memory or straight into the
  // task database), the task's journal failed, it was left active by an earlier process, or it
  // is unknown.
  bool task_cancellation_requested() const;
  // "telvo.task.cancelled" carrying `correlation_id` when the body must stop.
  Result<void, core::AppErrorV1> cancelled_error_if_requested(std::string_view correlation_id) const;
  // Ends the task once, when the current state admits `final_state`.
  void complete_task(TaskState final_state, std::optional<core::AppErrorV1> error,
                     std::optional<json::Value> result) const;

 private:
  std::string task_id_;
  std::shared_ptr<TaskRuntime> runtime_;
};

// A body returns its result (success), nothing (cancelled) or an error (failed; an error of
// category "cancelled" means cancelled). It runs once, on the task's worker thread.
using TaskBodyOutcome = Result<std::optional<json::Value>, core::AppErrorV1>;
using TaskBody = std::function<TaskBodyOutcome(const TaskHandle&)>;

// How long a task may take, counted from its submission, before it is asked to stop.
struct TimeLimit {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

// The steady-clock moment `limit` after `from`, saturated at the clock's last moment, so that no
// limit overflows.
std::chrono::steady_clock::time_point time_limit_deadline(TimeLimit limit,
                                                          std::chrono::steady_clock::time_point from);

// The command that started a task, stored with the task under `kind` and keyed by the task's own
// id (so it never replays another command): how a later process tells what a task that it finds
// left active was for.
struct CommandRecord {
  std::string kind;
  std::string detail;  // stored as the record's fingerprint, e.g. the thing the task works on
};

struct TaskSpec {
  // Absent: "corr-" followed by the task id.
  std::optional<std::string> correlation_id;
  std::optional<TimeLimit> time_limit;
  TaskBody body;
  // Only for a submission without an idempotency request (that one is the command's record).
  std::optional<CommandRecord> command_record{};
};

// A repeated command with the same kind, key and fingerprint gets the first command's receipt.
struct IdempotencyRequest {
  std::string command_kind;
  std::string idempotency_key;
  std::string request_fingerprint;
};

struct LaneRequest {
  std::shared_ptr<TaskLane> lane;
  // Two running tasks of a lane never share a key.
  std::optional<std::string> key;
  // An exclusive task runs only alone.
  bool exclusive = false;
};

struct RuntimeTaskStatus {
  std::string task_id;
  std::string correlation_id;
  std::uint64_t revision = 0;
  bool cancellation_requested = false;
  bool must_stop = false;  // persistence failed, or left active by an earlier process
  bool persistence_failed = false;
  TaskState state = TaskState::queued;

  friend bool operator==(const RuntimeTaskStatus&, const RuntimeTaskStatus&) = default;
};

struct TaskLaneEntry {
  std::string task_id;
  std::optional<std::string> key;
  bool exclusive = false;
};

struct TaskLaneSnapshot {
  std::vector<std::string> running;  // in admission order
  std::vector<std::string> queued;   // in arrival order
  std::uint32_t capacity = 1;

  friend bool operator==(const TaskLaneSnapshot&, const TaskLaneSnapshot&) = default;
};

// Admits the tasks queued on it in arrival order: at most `capacity` (1 to 3) at once, an
// exclusive task only alone, and never two with the same key side by side.
class TaskLane {
 public:
  TaskLane() = default;
  TaskLane(const TaskLane&) = delete;
  TaskLane& operator=(const TaskLane&) = delete;

  // Only while idle: "telvo.task.lane_capacity_invalid" outside 1 to 3, "telvo.task.lane_busy"
  // while entries run or wait.
  Result<void, core::AppErrorV1> set_lane_capacity(std::uint64_t capacity);
  Result<bool, core::AppErrorV1> lane_is_idle();
  Result<TaskLaneSnapshot, core::AppErrorV1> snapshot_task_lane();
  // Removes the task's running entries and wakes every waiting worker.
  void release_lane_slot(std::string_view task_id);

 private:
  friend class TaskRuntime;
  enum class Admission { admitted, cancelled, broken };

  // Queues the entry at the back; a poisoned lane is met again by the task's worker.
  void enqueue(TaskLaneEntry entry);
  // Waits until the task's entry is admitted, rechecking before every wait of at most 200 ms
  // whether the task must stop (then its entry leaves the queue). Never holds "lane" while it
  // asks the runtime.
  Admission wait_for_admission(const TaskHandle& handle);
  void remove_queued(std::string_view task_id);

  core::NamedMutex mutex_{"lane"};
  std::condition_variable turn_;
  std::deque<TaskLaneEntry> queued_;
  std::vector<TaskLaneEntry> running_;
  std::uint32_t capacity_ = 1;
};

Result<std::shared_ptr<TaskLane>, core::AppErrorV1> new_task_lane(std::uint64_t capacity);
std::shared_ptr<TaskLane> new_task_lane_default();

// Starts `work` on a new detached thread; false when the platform refuses to start one.
using ThreadStarter = std::function<bool(std::function<void()> work)>;
bool start_detached_thread(std::function<void()> work);

// "telvo.task.journal_write_failed", internal, "corr-" + task id, recoverable. The store's error
// is dropped: its text never reaches the front end.
core::AppErrorV1 journal_write_failed_error(std::string_view task_id, const TaskStoreError& error);

// Whether a refused submission is the task database's own refusal, which every family answers as
// it is: the journal's ("telvo.task.journal_write_failed" once, then
// "telvo.task.journal_recovery_required") or the store's retryable failure while another
// connection held it.
bool is_task_journal_refusal(const core::AppErrorV1& error);

// That refusal again from its code, for a service that hands its errors up as code texts (the
// correlation id left empty); none for any other code.
std::optional<core::AppErrorV1> task_journal_refusal_of_code(std::string_view code);

// "telvo.task.journal_recovery_required", unavailable, "corr-journal-recovery", recoverable.
core::AppErrorV1 journal_recovery_required_error();

// The answer to a new task's write that failed in `store`: a busy database wrote nothing and the
// answer is the store's retryable failure ("telvo.provider.persistence_failed", with the
// correlation id); any other failure clears the store's journal healthy flag, says so on standard
// error and is answered "telvo.task.journal_write_failed". Submission's, and that of every other
// writer of new tasks.
core::AppErrorV1 refuse_unrecorded_task(SqliteTaskStore& store, std::string_view task_id,
                                        std::string_view correlation_id, const TaskStoreError& error);

class TaskRuntime : public std::enable_shared_from_this<TaskRuntime> {
 public:
  TaskRuntime(std::shared_ptr<SqliteTaskStore> store, std::shared_ptr<core::Clock> clock,
              std::shared_ptr<core::TaskIdGenerator> ids, ThreadStarter start_thread);
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Events published from now on; nothing is replayed.
  Result<core::Receiver<TaskEvent>, core::AppErrorV1> subscribe_task_events();
  // Called with each event published from now on, on the publishing thread, in the order of
  // publication, while "subscribers" (and, for completions, "tasks") is held: it only hands the
  // event on, never calls the runtime and never waits. False: it wants no more events.
  using TaskEventSink = std::function<bool(TaskEvent)>;
  Result<void, core::AppErrorV1> add_task_event_sink(TaskEventSink sink);
  void publish_task_event(TaskEvent event);
  // Every entry, whatever its state, by task id in byte order.
  Result<std::vector<RuntimeTaskStatus>, core::AppErrorV1> list_active_runtime_tasks();

  // Stores the task with its accepted event, queues it on its lane, publishes the event, starts
  // its worker (and time-limit thread) and returns the receipt at once. A replayed idempotent
  // command returns the first command's receipt and runs nothing.
  Result<CommandAcceptedV1, core::AppErrorV1> submit_task(TaskSpec spec,
                                                          std::optional<IdempotencyRequest> idempotency,
                                                          std::optional<LaneRequest> lane);
  Result<CommandAcceptedV1, core::AppErrorV1> submit_task_plain(TaskSpec spec);
  Result<CommandAcceptedV1, core::AppErrorV1> submit_task_idempotent(TaskSpec spec,
                                                                     IdempotencyRequest idempotency);
  Result<CommandAcceptedV1, core::AppErrorV1> submit_task_on_lane(TaskSpec spec, LaneRequest lane);
  Result<CommandAcceptedV1, core::AppErrorV1> submit_task_with_correlation(TaskSpec spec, LaneRequest lane,
                                                                           IdempotencyRequest idempotency);

  // Sets the task's cancellation flag; the body notices it at its next check.
  Result<void, core::AppErrorV1> request_task_cancellation(std::string_view task_id);
  std::optional<RuntimeTaskStatus> read_task_handle_status(std::string_view task_id);
  // Whether the task's persistence failed in this runtime. Reads only what the runtime holds: a
  // task it has not loaded has not failed here, so a listing of many tasks costs no store read.
  bool task_persistence_failed(std::string_view task_id);
  // Every task whose persistence failed in this runtime, by the same reading; for a listing that
  // asks before it reads the store rather than once per task.
  std::vector<std::string> persistence_failed_task_ids();
  // Finishes, as cancelled with `result`, a task that an earlier process left active, when its
  // stored revision is still `expected_revision`.
  Result<void, core::AppErrorV1> finish_task_at_revision(std::string_view task_id,
                                                         std::uint64_t expected_revision,
                                                         json::Value result);
  // Publishes "task.persistenceFailed"; writes nothing.
  void report_task_persistence_failure(std::string_view task_id, TaskState state,
                                       std::uint64_t revision, std::string_view correlation_id);

  // False once a new task's write, by any runtime over this store, ended without telling whether
  // it wrote; until the process ends.
  bool journal_healthy() const;
  const std::shared_ptr<SqliteTaskStore>& store() const { return store_; }
  const std::shared_ptr<core::Clock>& clock() const { return clock_; }

 private:
  friend class TaskHandle;
  friend StoreResult<std::shared_ptr<TaskRuntime>> open_task_runtime_from(
      const std::vector<TaskHead>&, std::shared_ptr<SqliteTaskStore>, std::shared_ptr<core::Clock>,
      std::shared_ptr<core::TaskIdGenerator>, ThreadStarter);
  friend StoreResult<std::shared_ptr<TaskRuntime>> open_task_runtime_from_open(
      const OpenTaskHeads&, std::shared_ptr<SqliteTaskStore>, std::shared_ptr<core::Clock>,
      std::shared_ptr<core::TaskIdGenerator>, ThreadStarter);

  struct TaskEntry {
    std::string correlation_id;
    std::uint64_t revision = 1;
    bool persistence_failed = false;
    bool loaded_active = false;  // left active by an earlier process; no worker runs it
    TaskState state = TaskState::queued;
    bool cancellation_requested = false;
    bool timed_out = false;
    bool warnings = false;
  };

  using TaskTable = core::TextMap<TaskEntry>;
  using Subscribers = std::vector<TaskEventSink>;

  // Journals one change of `entry`; the caller holds "tasks". Adopts, once, a cancellation that
  // the host wrote straight into the database since the entry's revision.
  StoreResult<void> append_task_event(std::string_view task_id, TaskEntry& entry,
                                      std::string_view occurred_at, const TaskUpdate& update);
  // The same for several progress events in one transaction; the entry's revision is left to
  // the caller, as above.
  StoreResult<void> append_progress_group(std::string_view task_id, TaskEntry& entry,
                                          std::string_view occurred_at,
                                          const std::vector<json::Value>& payloads);
  // After a revision conflict: true when the stored row moved only by a cancellation the host
  // wrote straight into the database, which `entry` then adopts.
  StoreResult<bool> adopt_host_cancellation(std::string_view task_id, TaskEntry& entry);
  // A failed journal write: the task takes no further change and the failure is published.
  void mark_persistence_failed(std::string_view task_id, TaskEntry& entry);
  // A state change under "tasks"; gives the event to publish once "tasks" is released.
  Result<TaskEvent, core::AppErrorV1> transition_locked(TaskTable& table, const std::string& task_id,
                                                        TaskState target, const std::string& now);
  // A completion under "tasks", when the current state admits `final_state`; its event is
  // published before "tasks" is released.
  void complete_locked(TaskTable& table, const std::string& task_id, TaskState final_state,
                       std::optional<core::AppErrorV1> error, std::optional<json::Value> result,
                       const std::string& now);

  // Whether a task in `current` may end in `final_state`.
  static bool completion_admitted(TaskState current, TaskState final_state);
  // The payload of a completed event: the error when there is one, else the result (taken).
  static json::Value completed_payload(const std::optional<core::AppErrorV1>& error,
                                       std::optional<json::Value>& result);

  // A journalled step of a worker: its start (preparing, then running) or the end its body's
  // outcome decides. Workers hand their steps to one leader at a time, which journals every
  // waiting step in one transaction under "tasks" (one sync for all of them), then changes their
  // entries and publishes their events in step order, still under "tasks".
  struct WorkerStep {
    bool completion = false;
    std::string task_id;
    std::string first_at;   // preparing's time, or the completion's
    std::string second_at;  // running's time
    TaskBodyOutcome outcome;  // a completion's body outcome
    Result<void, core::AppErrorV1> started;  // a start's result
    bool done = false;
  };
  void run_worker_step(WorkerStep& step);
  void journal_worker_steps(const std::vector<WorkerStep*>& steps);

  void start_threads(const std::string& task_id, const std::string& correlation_id, TaskBody body,
                     std::shared_ptr<TaskLane> lane,
                     std::optional<std::chrono::steady_clock::time_point> deadline);
  static void run_task_worker(const std::string& task_id, const std::shared_ptr<TaskRuntime>& runtime,
                              TaskBody body, const std::shared_ptr<TaskLane>& lane);
  // Preparing, running, the body, and the end that its outcome decides.
  static void run_admitted_task(const TaskHandle& handle, TaskBody body);
  static void run_task_timeout(const std::string& task_id,
                               std::chrono::steady_clock::time_point deadline,
                               const std::shared_ptr<TaskRuntime>& runtime);
  // Ends a task that will never run its body (its worker could not start or could not wait for
  // its lane) as failed with `error`, taking it through preparing and running as the rule asks.
  static void fail_task_before_start(const TaskHandle& handle, const std::shared_ptr<TaskLane>& lane,
                                     core::AppErrorV1 error);

  std::shared_ptr<SqliteTaskStore> store_;
  std::shared_ptr<core::Clock> clock_;
  std::shared_ptr<core::TaskIdGenerator> ids_;
  std::unique_ptr<WorkerPool> pool_;  // the default thread starter's threads
  ThreadStarter start_thread_;
  core::Guarded<TaskTable> tasks_{"tasks"};
  // Set, under "tasks", once a task's persistence has failed: until then a snapshot's question
  // costs no lock.
  std::atomic<bool> any_persistence_failed_ = false;
  // Set when the table was opened with the open tasks only: a task stored up to this mark and
  // not in the table is a finished one of the history, read into the table when first asked for.
  std::optional<std::int64_t> history_mark_;
  // The entry of `task_id`, reading a finished task of the history on a miss; the caller holds
  // "tasks". Null when the runtime knows no such task.
  TaskEntry* find_entry_locked(TaskTable& table, std::string_view task_id);
  std::mutex worker_steps_mutex_;
  std::condition_variable worker_steps_done_;
  std::vector<WorkerStep*> worker_steps_;  // waiting for the next leader
  bool worker_steps_led_ = false;
  core::Guarded<Subscribers> subscribers_{"subscribers"};
};

// Reads the open tasks (as left by an earlier process) and the history mark, and builds the
// runtime as open_task_runtime_from_open does. `start_thread` defaults to the runtime's own
// WorkerPool.
StoreResult<std::shared_ptr<TaskRuntime>> open_task_runtime(
    std::shared_ptr<SqliteTaskStore> store, std::shared_ptr<core::Clock> clock,
    std::shared_ptr<core::TaskIdGenerator> ids, ThreadStarter start_thread = {});
// From the open tasks and the history mark already read (list_open_task_heads), so that several
// runtimes over one store share one read of it; finished tasks are read when first asked for.
StoreResult<std::shared_ptr<TaskRuntime>> open_task_runtime_from_open(
    const OpenTaskHeads& open, std::shared_ptr<SqliteTaskStore> store, std::shared_ptr<core::Clock> clock,
    std::shared_ptr<core::TaskIdGenerator> ids, ThreadStarter start_thread = {});
// The same from the rows already read, with no history behind them.
StoreResult<std::shared_ptr<TaskRuntime>> open_task_runtime_from(
    const std::vector<TaskHead>& rows, std::shared_ptr<SqliteTaskStore> store,
    std::shared_ptr<core::Clock> clock, std::shared_ptr<core::TaskIdGenerator> ids,
    ThreadStarter start_thread = {});

}  // namespace telvo::orchestrator
