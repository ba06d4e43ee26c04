#include "provider_host/routing/task_events.hpp"

#include "acquisition/library_downloads/library_download_task_ids.hpp"
#include "core/fatal.hpp"

namespace telvo::provider_host {

std::string task_event_frame_id(const orchestrator::TaskEvent& event) {
  return "sqlite-" + event.task_id + "-" + std::to_string(event.revision);
}

json::Value build_task_event_payload(std::string_view event_id, const orchestrator::TaskEvent& event) {
  json::Object out;
  out.reserve(9);
  out.insert("contractVersion", json::Value("0.1"));
  out.insert("eventId", json::Value(event_id));
  out.insert("taskId", json::Value(event.task_id));
  out.insert("revision", json::Value(event.revision));
  out.insert("occurredAt", json::Value(event.occurred_at));
  out.insert("correlationId", json::Value(event.correlation_id));
  out.insert("kind", json::Value(orchestrator::task_event_kind_wire_name(event.kind)));
  out.insert("state", json::Value(orchestrator::task_state_name(event.state)));
  out.insert("payload", event.payload);
  return json::Value(std::move(out));
}

EventFrame task_event_frame(const orchestrator::TaskEvent& event) {
  EventFrame frame;
  frame.frame_id = task_event_frame_id(event);
  frame.payload = build_task_event_payload(frame.frame_id, event);
  return frame;
}

Result<void, core::PoisonError> TaskEventQueue::push(orchestrator::TaskEvent event) {
  {
    TELVO_TRY(auto locked, events_.lock());
    locked->push_back(std::move(event));
  }
  std::lock_guard lock(waker_mutex_);
  if (waker_) waker_();
  return {};
}

void TaskEventQueue::set_waker(std::function<void()> waker) {
  std::lock_guard lock(waker_mutex_);
  waker_ = std::move(waker);
}

std::vector<orchestrator::TaskEvent> TaskEventQueue::take_all() {
  std::vector<orchestrator::TaskEvent> out;
  auto locked = events_.lock_or_fatal();
  out.swap(*locked);
  return out;
}

void push_runtime_event(RuntimeEventQueue& queue, std::optional<orchestrator::TaskEvent> event) {
  if (!event) return;
  if (auto pushed = queue.push(std::move(*event)); !pushed.has_value()) core::fatal(pushed.error().message());
}

bool acquisition_reconcile_due(const orchestrator::TaskEvent& event) {
  using orchestrator::TaskEventKind;
  using orchestrator::TaskState;
  if (event.kind != TaskEventKind::completed) return false;
  if (event.state != TaskState::succeeded && event.state != TaskState::succeeded_with_warnings) {
    return false;
  }
  const json::Value* folders = event.payload.get("foldersImported");
  if (folders != nullptr && folders->is_number()) return true;
  const json::Value* files = event.payload.get("files");
  if (files == nullptr || !files->is_array()) return false;
  for (const json::Value& file : files->as_array()) {
    const json::Value* phase = file.get("phase");
    if (phase != nullptr && phase->is_string() && phase->as_string() == "stored") return true;
  }
  return false;
}

bool acquisition_follow_up_due(const orchestrator::TaskEvent& event) {
  return acquisition::is_library_download_task_id(event.correlation_id) || acquisition_reconcile_due(event);
}

Result<void, core::AppErrorV1> relay_task_events(orchestrator::TaskRuntime& runtime,
                                                 std::shared_ptr<RuntimeEventQueue> queue,
                                                 std::optional<core::Sender<orchestrator::TaskEvent>> follow_ups,
                                                 core::DiagnosticSink diagnostics) {
  return runtime.add_task_event_sink([queue = std::move(queue), follow_ups = std::move(follow_ups),
                                      diagnostics = std::move(diagnostics)](orchestrator::TaskEvent event) mutable {
    std::optional<orchestrator::TaskEvent> step;
    if (follow_ups && acquisition_follow_up_due(event)) step = event;
    if (auto pushed = queue->push(std::move(event)); !pushed.has_value()) {
      core::report(diagnostics, "TELVO provider: task events stopped: " + pushed.error().message());
      return false;
    }
    // A follow-up thread that is gone only takes no more steps.
    if (step) (void)follow_ups->send(std::move(*step));
    return true;
  });
}

namespace {

// The follow-up steps of one event, once it is queued; none once the steps are gone.
void run_follow_up_steps(const orchestrator::TaskEvent& event, RuntimeEventQueue& queue,
                         const std::weak_ptr<AcquisitionFollowUps>& follow_ups) {
  std::shared_ptr<AcquisitionFollowUps> steps = follow_ups.lock();
  if (!steps) return;
  steps->run_library_download_batch(event.correlation_id, queue);
  if (acquisition_reconcile_due(event)) steps->handle_library_reconcile_sources("acquisition:" + event.task_id);
}

}  // namespace

void run_acquisition_follow_ups(core::Receiver<orchestrator::TaskEvent> events,
                                std::shared_ptr<RuntimeEventQueue> queue,
                                std::weak_ptr<AcquisitionFollowUps> follow_ups) {
  for (;;) {
    auto received = events.recv();
    if (!received.has_value()) return;
    run_follow_up_steps(*received, *queue, follow_ups);
  }
}

void pump_task_events(core::Receiver<orchestrator::TaskEvent> subscription, std::shared_ptr<RuntimeEventQueue> queue,
                      std::weak_ptr<AcquisitionFollowUps> follow_ups, core::DiagnosticSink diagnostics) {
  for (;;) {
    auto received = subscription.recv();
    if (!received.has_value()) return;
    orchestrator::TaskEvent event = std::move(received).value();
    orchestrator::TaskEvent queued = event;
    if (auto pushed = queue->push(std::move(queued)); !pushed.has_value()) {
      // A poisoned queue ends this pump only, as a failed thread would; the process goes on.
      core::report(diagnostics, "TELVO provider: event pump stopped: " + pushed.error().message());
      return;
    }
    run_follow_up_steps(event, *queue, follow_ups);
  }
}

}  // namespace telvo::provider_host
