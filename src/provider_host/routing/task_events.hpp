// Task events on their way to the front end, as event frames (provider_host/protocol/
// event_frames.hpp).
//
// Every producer of task events (the task runtimes, host operations on threads of their own,
// routes that commit task updates themselves) appends to a host queue under its lock; only the
// frame loop empties the queues and writes each event as an "event" frame with the id
// "sqlite-{taskId}-{revision}". A task runtime's events are queued on the thread that publishes
// them (relay_task_events), so that no thread stands between a task's change and the frame loop;
// the acquisition follow-ups (library download batch step, reconcile of stored copies) that an
// event calls for run afterwards on a follow-up thread of the runtime's own.
//
// Queues: any thread may push; the frame loop takes. Locks: "runtime events", "completed
// events"; never held together, never held while a frame is written. Each push then calls the
// queue's waker (set by the frame loop), so that the loop writes the event now instead of when its
// wait for a line ends.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "core/diagnostics.hpp"
#include "core/json_value.hpp"
#include "core/sync.hpp"
#include "core/result.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/task_records.hpp"
#include "provider_host/protocol/event_frames.hpp"

namespace telvo::provider_host {

// "sqlite-{taskId}-{revision}"
std::string task_event_frame_id(const orchestrator::TaskEvent& event);
// {contractVersion, eventId, taskId, revision, occurredAt, correlationId, kind, state, payload}
json::Value build_task_event_payload(std::string_view event_id, const orchestrator::TaskEvent& event);
EventFrame task_event_frame(const orchestrator::TaskEvent& event);

// A host list of task events waiting for the frame loop. A poisoned lock is an internal
// invariant break: push reports it, take_all ends the process (core::fatal, "{name} poisoned").
class TaskEventQueue {
 public:
  explicit TaskEventQueue(std::string lock_name) : events_(std::move(lock_name)) {}
  Result<void, core::PoisonError> push(orchestrator::TaskEvent event);
  std::vector<orchestrator::TaskEvent> take_all();
  // Called after every push, outside the queue's lock, on the pushing thread; replaces the last
  // one. Any thread.
  void set_waker(std::function<void()> waker);

 private:
  core::Guarded<std::vector<orchestrator::TaskEvent>> events_;
  std::mutex waker_mutex_;
  std::function<void()> waker_;
};

// Lock "runtime events": the runtimes' relays, checkpoints and routes append.
class RuntimeEventQueue final : public TaskEventQueue {
 public:
  RuntimeEventQueue() : TaskEventQueue("runtime events") {}
};

// Lock "completed events": material executions that run on host threads append.
class CompletedEventQueue final : public TaskEventQueue {
 public:
  CompletedEventQueue() : TaskEventQueue("completed events") {}
};

// Appends the event when there is one (routes that committed a task update themselves).
void push_runtime_event(RuntimeEventQueue& queue, std::optional<orchestrator::TaskEvent> event);

// The follow-up steps of the acquisition service that the follow-up threads drive. A thread
// holds it weakly and skips the steps once it is gone.
class AcquisitionFollowUps {
 public:
  virtual ~AcquisitionFollowUps() = default;
  // Called with the event's correlation id (a batch id for batch and delivery tasks); acts only on
  // ids beginning "library-download-" and returns at once for others.
  virtual void run_library_download_batch(const std::string& correlation_id, RuntimeEventQueue& queue) = 0;
  virtual void handle_library_reconcile_sources(const std::string& source_key) = 0;
};

// A completed, succeeded task that imported folders (`foldersImported` is a number) or stored
// files (`files` holds an element whose `phase` is "stored") is followed by a reconcile.
bool acquisition_reconcile_due(const orchestrator::TaskEvent& event);
// Whether the event calls for a follow-up step: its correlation id names a library download batch,
// or a reconcile is due.
bool acquisition_follow_up_due(const orchestrator::TaskEvent& event);

// Queues the runtime's events into `queue` on the thread that publishes each, and then hands the
// ones that call for a follow-up step to `follow_ups` (a follow-up thread's channel), when given.
// A poisoned queue is reported to `diagnostics` and ends the relay: the runtime's later events are
// dropped, and the process goes on.
Result<void, core::AppErrorV1> relay_task_events(orchestrator::TaskRuntime& runtime,
                                                 std::shared_ptr<RuntimeEventQueue> queue,
                                                 std::optional<core::Sender<orchestrator::TaskEvent>> follow_ups,
                                                 core::DiagnosticSink diagnostics);

// The body of a follow-up thread: the steps of each event received, in the order received; returns
// when every sender is gone.
void run_acquisition_follow_ups(core::Receiver<orchestrator::TaskEvent> events,
                                std::shared_ptr<RuntimeEventQueue> queue,
                                std::weak_ptr<AcquisitionFollowUps> follow_ups);

// The body of an event pump thread over one runtime's subscription: each event queued, then its
// follow-up steps; returns when the runtime has dropped all its senders, or after reporting a
// poisoned queue to `diagnostics`. The host relays its runtimes' events on the publishing thread
// instead (relay_task_events), so that an event is not held back by a thread's wake-up.
void pump_task_events(core::Receiver<orchestrator::TaskEvent> subscription, std::shared_ptr<RuntimeEventQueue> queue,
                      std::weak_ptr<AcquisitionFollowUps> follow_ups, core::DiagnosticSink diagnostics);

}  // namespace telvo::provider_host
