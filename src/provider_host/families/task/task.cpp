// Long because, beside the four task methods, it builds the task snapshot every task answer carries.
#include "core/hot_path.hpp"
#include "provider_host/families/task/task.hpp"

#include <thread>

#include "acquisition/library_downloads/library_download.hpp"
#include "acquisition/warehouse/interrupted_imports.hpp"
#include "core/app_error.hpp"
#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "provider_host/families/shared/download_intents.hpp"
#include "provider_host/families/shared/library_download_runner.hpp"
#include "provider_host/families/shared/material_part.hpp"
#include "provider_host/families/shared/task_snapshot.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/families/task/live_demo_tasks.hpp"
#include "provider_host/protocol/answer_stream.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_params.hpp"
#include "provider_host/routing/task_events.hpp"

namespace telvo::provider_host {

namespace {

using orchestrator::CancellationAcceptance;
using orchestrator::CommandAcceptance;
using orchestrator::StoredTask;
using orchestrator::StoreResult;
using orchestrator::TaskState;

// What the task family keeps of the facilities.
struct TaskRouteServices {
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  std::shared_ptr<core::Clock> clock;
  TaskSnapshotSources snapshots;
  std::shared_ptr<MaterialExecutionHost> material;  // none without a material environment
  std::shared_ptr<DownloadIntentRegistry> intents;
  std::shared_ptr<LiveDemoTasks> live_demo_tasks;
  // Settles library download batches on cancellation; none without a warehouse.
  std::shared_ptr<acquisition::LibraryDownloadService> library_downloads;
  // Runs the imports; closes those of an earlier process on cancellation. None without a warehouse.
  std::shared_ptr<orchestrator::TaskRuntime> acquisition;
  std::shared_ptr<RuntimeEventQueue> runtime_events;
};

// "task.get": the `taskId` text, the empty text for any other value.
struct TaskIdParams {
  std::string task_id;
};

// "task.requestCancellation": the `taskId` text and the revision the caller saw, if it is an
// unsigned integer.
struct CancellationParams {
  std::string task_id;
  LenientUnsigned observed_revision;
};

TELVO_JSON_RECORD(TaskIdParams, "TaskIdParams", skip_unknown,
                  field<&R::task_id>("taskId").defaulted().with<LenientText>())

TELVO_JSON_RECORD(CancellationParams, "CancellationParams", skip_unknown,
                  field<&R::task_id>("taskId").defaulted().with<LenientText>(),
                  field<&R::observed_revision>("observedRevision").defaulted())

json::Value build_task_snapshot_json(TaskRouteServices& services, const StoredTask& task) {
  return provider_host::build_task_snapshot_json(services.snapshots, task);
}

json::Value task_answer(TaskRouteServices& services, const StoredTask& task) {
  json::Object out;
  out.insert("contractVersion", json::Value("0.1"));
  out.insert("task", build_task_snapshot_json(services, task));
  return json::Value(std::move(out));
}

// A task method's success value and the task event it journalled, if any.
struct TaskAnswer {
  json::Value value;
  std::optional<orchestrator::TaskEvent> event = std::nullopt;
};

// The success response of `answer`, followed by the frame of its event when it has one.
DispatchOutcome outcome_of(const RouteCall& call, TaskAnswer answer) {
  DispatchOutcome response = answer_of(call, RouteAnswer(std::move(answer.value)));
  if (!answer.event) return response;
  EventFrame event = task_event_frame(*answer.event);
  return DispatchOutcome::response_and_event(std::move(response.payload), std::move(event.frame_id),
                                             std::move(event.payload));
}

// One row by its key, read on the frame loop beside the store's writes: no commit under way holds
// it. Only a lock of another program's that holds even readers makes it wait, as the store does.
StoreResult<void> load_task_beside_writes(orchestrator::SqliteTaskStore& store, std::string_view task_id,
                                          std::optional<StoredTask>& task) {
  auto read = store.load_task_without_waiting(task_id, task);
  if (!read && orchestrator::is_task_store_busy(read.error())) [[unlikely]] {
    TELVO_TRY(task, store.load_task(task_id));
    return {};
  }
  return read;
}

// "task.get"'s answer for a task the store does not hold.
TELVO_COLD StoreResult<DispatchOutcome> task_not_found(const RouteCall& call) {
  return answer_of(call, RouteAnswer(RouteCall::refuse(
                             RouteError{std::string(codes::task::kNotFound), "errors.task.notFound", "validation"})));
}

// "task.get": the task's snapshot, its text written straight after the response's head (the bytes
// of the snapshot tree's success response): a point read that a front end polls builds no tree.
TELVO_HOT StoreResult<DispatchOutcome> task_get(TaskRouteServices& services, const RouteCall& call,
                                                const TaskIdParams& params) {
  // The loop's row of the last task.get: a task read again reuses its texts' memory.
  thread_local std::optional<StoredTask> task;
  TELVO_TRY_VOID(load_task_beside_writes(*services.store, params.task_id, task));
  if (!task) [[unlikely]]
    return task_not_found(call);
  std::string text;
  text.reserve(384);
  write_success_response_head(call.request.request_id, text);
  write_task_snapshot_json(services.snapshots, *task, text);
  text.push_back('}');
  // A result may be large: it is not held until the next read.
  if (task->result) task->result.reset();
  return DispatchOutcome::response_text(std::move(text));
}

// "task.list": {"contractVersion","revision","tasks":[snapshot…]}, each snapshot written from its row
// as the rows are read and, past the memory bound, spooled when the request came with an answer
// spool, so that a long history is held neither as rows, nor as a tree, nor as its whole text. A
// store failure part-way is the answer; what was spooled goes. The revision is of the same moment
// as the rows.
StoreResult<DispatchOutcome> task_list(TaskRouteServices& services, const RouteRequest& request) {
  const TaskInspectionMarks marks = inspection_marks(services.snapshots);
  AnswerWriter answer(request.answer_spool);
  std::string& text = answer.text();
  bool first = true;
  TELVO_TRY_VOID(services.store->visit_task_listing(
      [&](const orchestrator::TaskListingStart& start) {
        write_success_response_head(request.request_id, text);
        text.append(R"({"contractVersion":"0.1","revision":)");
        json::write_json_u64(start.revision, text);
        text.append(R"(,"tasks":[)");
      },
      [&](const orchestrator::TaskListingRow& row) {
        if (!first) text.push_back(',');
        first = false;
        write_task_snapshot_json(marks, row, text);
        answer.settle();
      }));
  text.append("]}}");
  return answer.finish();
}

// `unrecorded` is set when the write of the new task failed without telling whether it wrote
// (orchestrator::refuse_unrecorded_task): the answer is that error, not the store's.
StoreResult<TaskAnswer> task_start_demo(TaskRouteServices& services, const RouteRequest& request,
                                        const std::string& key, std::optional<core::AppErrorV1>& unrecorded) {
  const std::string task_id = demo_task_id(key);
  if (auto existing = services.store->load_task(task_id); existing.has_value() && *existing) {
    return TaskAnswer{task_answer(services, **existing)};
  }
  json::Object fingerprint;
  fingerprint.insert("kind", json::Value("task.startDemo"));
  fingerprint.insert("commandId", json::Value(key));
  json::Object stored_response;
  stored_response.insert("demo", json::Value(true));
  orchestrator::NewTaskRow row{task_id, request.correlation_id, services.clock->now_timestamp()};
  auto accepted_command = services.store->accept_idempotent_command(
      "task.startDemo", key, fingerprint_json_value(json::Value(std::move(fingerprint))), row,
      json::Value(std::move(stored_response)));
  if (!accepted_command && !orchestrator::is_task_store_busy(accepted_command.error()) &&
      !accepted_command.error().is<orchestrator::TaskStoreError::IdempotencyConflict>() &&
      !accepted_command.error().is<orchestrator::TaskStoreError::JournalRecoveryRequired>()) {
    unrecorded = orchestrator::refuse_unrecorded_task(*services.store, task_id, request.correlation_id,
                                                      accepted_command.error());
  }
  TELVO_TRY(CommandAcceptance acceptance, std::move(accepted_command));
  if (auto* replayed = std::get_if<CommandAcceptance::Replayed>(&acceptance.value)) {
    return TaskAnswer{replayed->response};
  }
  auto& accepted = std::get<CommandAcceptance::Accepted>(acceptance.value);
  services.live_demo_tasks->track(accepted.task.created_at, accepted.task.task_id,
                                 LiveDemoTask{accepted.task.correlation_id, accepted.task.state,
                                              accepted.task.revision, accepted.task.cancel_requested});
  return TaskAnswer{task_answer(services, accepted.task), std::move(accepted.event)};
}

// Tells whoever does the task's work that it was asked to stop.
void tell_services_of_cancellation(TaskRouteServices& services, const std::string& task_id) {
  // Library download batches of an earlier process are settled here; for others the delivery
  // task is asked to stop. The outcome is not the cancellation's concern.
  if (services.library_downloads && services.runtime_events) {
    (void)acquisition::handle_library_download_command(*services.library_downloads, task_id,
                                                       runtime_event_sink(*services.runtime_events));
  }
  if (services.acquisition && services.snapshots.needs_inspection.count(task_id) != 0) {
    (void)acquisition::close_cancelled_interrupted_import(*services.acquisition, task_id);
  }
  if (services.material) {
    auto running = services.material->running.lock_or_fatal();
    auto it = running->find(task_id);
    if (it != running->end()) unity_bridge::request_cancel(it->second);
  }
  if (std::string_view(task_id).starts_with("dl-") && services.intents) {
    auto task = services.store->load_task(task_id);
    if (task.has_value() && *task) services.intents->queue_download_intent_event((*task)->correlation_id, "abandon");
  }
}

StoreResult<TaskAnswer> task_request_cancellation(TaskRouteServices& services, const RouteRequest& request,
                                                  const CancellationParams& params) {
  const std::string key = text_member_or(request.payload, "commandId", "");
  const std::string& task_id = params.task_id;
  const std::optional<std::uint64_t> observed = params.observed_revision.value;
  json::Object fingerprint;
  fingerprint.insert("method", json::Value(request.method));
  fingerprint.insert("taskId", json::Value(task_id));
  TELVO_TRY(CancellationAcceptance acceptance,
            services.store->request_task_cancellation_command(key, json::to_compact_string(json::Value(std::move(fingerprint))),
                                                          task_id, observed, services.clock->now_timestamp()));
  if (auto* replayed = std::get_if<CancellationAcceptance::Replayed>(&acceptance.value)) {
    return TaskAnswer{json::to_value(replayed->result).value_or(json::Value())};
  }
  auto& recorded = std::get<CancellationAcceptance::Recorded>(acceptance.value);
  if (recorded.result.outcome == orchestrator::CancellationOutcome::requested && recorded.event) {
    // The demonstration driver ends the task at the next line from what it holds.
    if (LiveDemoTask* demo = services.live_demo_tasks->find(task_id)) {
      demo->cancel_requested = true;
      demo->state = recorded.event->state;
      demo->revision = recorded.event->revision;
      services.live_demo_tasks->settle(task_id);
    }
  }
  tell_services_of_cancellation(services, task_id);
  TaskAnswer answer{json::to_value(recorded.result).value_or(json::Value())};
  if (recorded.result.outcome == orchestrator::CancellationOutcome::requested && recorded.event) {
    answer.event = std::move(recorded.event);
  }
  return answer;
}

class TaskFamily final : public RouteModule {
 public:
  explicit TaskFamily(const RouteFacilities& f) {
    services_.store = f.store;
    services_.clock = f.clock;
    services_.snapshots = TaskSnapshotSources::of(f);
    services_.material = f.part<MaterialExecutionHost>();
    services_.intents = f.part<DownloadIntentRegistry>();
    services_.live_demo_tasks = f.part<LiveDemoTasks>();
    if (auto warehouse = f.part<WarehouseFacilities>()) services_.library_downloads = warehouse->library_downloads;
    services_.acquisition = f.runtimes.acquisition;
    services_.runtime_events = f.runtime_events;
    // The store's read connections open beside the start: the first task.list or task.get after
    // it does not open them (a millisecond or two). The store is thread-safe; what fails here is
    // opened again, and answered, by the read that needs it.
    if (services_.store) {
      read_connections_ = std::thread([store = services_.store] { store->open_read_connections(); });
    }
  }
  ~TaskFamily() override {
    if (read_connections_.joinable()) read_connections_.join();
  }
  TaskFamily(const TaskFamily&) = delete;
  TaskFamily& operator=(const TaskFamily&) = delete;

  void bind(RouteBinder& bind) override {
    bind.route_own_methods();
    const MethodRules lenient{.params = ParamsForm::lenient};
    // A point read that a front end polls: its params are read from the frame's text alone.
    bind.method("task.get", this, &TaskFamily::get, {.params = ParamsForm::lenient, .params_only = true});
    // The listing reads every stored task: on the read workers.
    bind.method("task.list", this, &TaskFamily::list, {.lane = Lane::read_workers});
    bind.method("task.startDemo", this, &TaskFamily::start_demo,
                {.command_id = true,
                 .invalid = RouteError{std::string(codes::demo::kInvalidCommand), "errors.demo.invalidCommand",
                                       "validation"}});
    bind.method("task.requestCancellation", this, &TaskFamily::request_cancellation, lenient);
  }

 private:
  // A task store failure is answered with the persistence mapping, the rest as the answer says.
  TELVO_HOT StoreResult<DispatchOutcome> get(const RouteCall& call, TaskIdParams params) {
    return task_get(services_, call, params);
  }
  StoreResult<DispatchOutcome> list(const RouteCall& call) { return task_list(services_, call.request); }
  StoreResult<DispatchOutcome> start_demo(const RouteCall& call) {
    if (!services_.store->journal_healthy()) {
      return DispatchOutcome::response(call.fail(route_error_of(orchestrator::journal_recovery_required_error())));
    }
    std::optional<core::AppErrorV1> unrecorded;
    auto started = task_start_demo(services_, call.request, *call.command_id(), unrecorded);
    if (unrecorded) return DispatchOutcome::response(call.fail(route_error_of(*unrecorded)));
    TELVO_TRY(TaskAnswer answer, std::move(started));
    return outcome_of(call, std::move(answer));
  }
  StoreResult<DispatchOutcome> request_cancellation(const RouteCall& call, CancellationParams params) {
    TELVO_TRY(TaskAnswer answer, task_request_cancellation(services_, call.request, params));
    return outcome_of(call, std::move(answer));
  }

  TaskRouteServices services_;
  std::thread read_connections_;  // opens the store's read connections; joined when the family goes
};

}  // namespace

std::string demo_task_id(std::string_view command_id) {
  return "demo-" + core::sha256_hex(command_id).substr(0, 12);
}

RouteModulePtr make_task_family(const RouteFacilities& facilities) { return std::make_unique<TaskFamily>(facilities); }

}  // namespace telvo::provider_host
