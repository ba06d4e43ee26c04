#include "provider_host/task_routes.hpp"

#include "acquisition/library_downloads/library_download.hpp"
#include "core/app_error.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "provider_host/event_frames.hpp"
#include "provider_host/frame_protocol.hpp"
#include "provider_host/library_download_runner.hpp"

namespace telvo::provider_host {

namespace {

using orchestrator::CancellationAcceptance;
using orchestrator::CommandAcceptance;
using orchestrator::StoredTask;
using orchestrator::StoreResult;
using orchestrator::TaskState;

// The member `key` of the request's params object.
const json::Value* param(const json::Value& payload, std::string_view key) {
  const json::Value* params = payload.get("params");
  return params != nullptr ? params->get(key) : nullptr;
}

std::string text_param(const json::Value& payload, std::string_view key) {
  const json::Value* value = param(payload, key);
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

bool persistence_failed_in(const std::shared_ptr<orchestrator::TaskRuntime>& runtime, std::string_view task_id) {
  if (!runtime) return false;
  auto status = runtime->read_task_handle_status(task_id);
  return status && status->persistence_failed;
}

std::string_view recovery_disposition(TaskRouteServices& services, const std::string& task_id) {
  if (services.startup_active_ids.count(task_id) != 0) return "inspect_required";
  for (const auto& runtime : services.inspected_runtimes) {
    if (persistence_failed_in(runtime, task_id)) return "inspect_required";
  }
  return "none";
}

json::Value task_answer(TaskRouteServices& services, const StoredTask& task) {
  json::Object out;
  out.insert("contractVersion", json::Value("0.1"));
  out.insert("task", build_task_snapshot_json(services, task));
  return json::Value(std::move(out));
}

StoreResult<DispatchOutcome> task_get(TaskRouteServices& services, const RouteRequest& request) {
  TELVO_TRY(auto task, services.store->load_task(text_param(request.payload, "taskId")));
  if (!task) {
    return DispatchOutcome::response(error_response(request.request_id, request.correlation_id, "telvo.task.not_found",
                                                    "errors.task.notFound", "validation"));
  }
  return DispatchOutcome::response(success_response(request.request_id, build_task_snapshot_json(services, *task)));
}

StoreResult<DispatchOutcome> task_list(TaskRouteServices& services, const RouteRequest& request) {
  TELVO_TRY(auto tasks, services.store->list_all_tasks());
  json::Array snapshots;
  snapshots.reserve(tasks.size());
  for (const StoredTask& task : tasks) snapshots.push_back(build_task_snapshot_json(services, task));
  TELVO_TRY(std::uint64_t revision, services.store->read_max_task_event_id());
  json::Object listing;
  listing.insert("contractVersion", json::Value("0.1"));
  listing.insert("revision", json::Value(revision));
  listing.insert("tasks", json::Value(std::move(snapshots)));
  return DispatchOutcome::response(success_response(request.request_id, json::Value(std::move(listing))));
}

StoreResult<DispatchOutcome> task_start_demo(TaskRouteServices& services, const RouteRequest& request) {
  const json::Value* command = request.payload.get("commandId");
  if (command == nullptr || !command->is_string() || command->as_string().empty()) {
    return DispatchOutcome::response(error_response(request.request_id, request.correlation_id,
                                                    "telvo.demo.invalid_command", "errors.demo.invalidCommand",
                                                    "validation"));
  }
  const std::string& key = command->as_string();
  const std::string task_id = demo_task_id(key);
  if (auto existing = services.store->load_task(task_id); existing.has_value() && *existing) {
    return DispatchOutcome::response(success_response(request.request_id, task_answer(services, **existing)));
  }
  json::Object fingerprint;
  fingerprint.insert("kind", json::Value("task.startDemo"));
  fingerprint.insert("commandId", json::Value(key));
  json::Object stored_response;
  stored_response.insert("demo", json::Value(true));
  orchestrator::NewTaskRow row{task_id, request.correlation_id, services.clock->now_timestamp()};
  TELVO_TRY(CommandAcceptance acceptance,
            services.store->accept_idempotent_command("task.startDemo", key,
                                                  json::to_compact_string(json::Value(std::move(fingerprint))), row,
                                                  json::Value(std::move(stored_response))));
  if (auto* replayed = std::get_if<CommandAcceptance::Replayed>(&acceptance.value)) {
    return DispatchOutcome::response(success_response(request.request_id, replayed->response));
  }
  auto& accepted = std::get<CommandAcceptance::Accepted>(acceptance.value);
  services.live_demo_tasks.track(accepted.task.created_at, accepted.task.task_id,
                                 LiveDemoTask{accepted.task.correlation_id, accepted.task.state,
                                              accepted.task.revision, accepted.task.cancel_requested});
  EventFrame event = task_event_frame(accepted.event);
  return DispatchOutcome::response_and_event(success_response(request.request_id, task_answer(services, accepted.task)),
                                             std::move(event.frame_id), std::move(event.payload));
}

// Tells whoever does the task's work that it was asked to stop.
void tell_services_of_cancellation(TaskRouteServices& services, const std::string& task_id) {
  // Library download batches of an earlier process are settled here; for others the delivery
  // task is asked to stop. The outcome is not the cancellation's concern.
  if (services.library_downloads && services.runtime_events) {
    (void)acquisition::handle_library_download_command(*services.library_downloads, task_id,
                                                       runtime_event_sink(*services.runtime_events));
  }
  if (services.material) {
    auto running = services.material->running.lock_or_fatal();
    auto it = running->find(task_id);
    if (it != running->end()) it->second->store(true);
  }
  if (std::string_view(task_id).starts_with("dl-") && services.intents) {
    auto task = services.store->load_task(task_id);
    if (task.has_value() && *task) services.intents->queue_download_intent_event((*task)->correlation_id, "abandon");
  }
}

StoreResult<DispatchOutcome> task_request_cancellation(TaskRouteServices& services, const RouteRequest& request) {
  const std::string key = text_member_or(request.payload, "commandId", "");
  const std::string task_id = text_param(request.payload, "taskId");
  std::optional<std::uint64_t> observed;
  if (const json::Value* revision = param(request.payload, "observedRevision"); revision && revision->is_unsigned()) {
    observed = revision->as_unsigned();
  }
  json::Object fingerprint;
  fingerprint.insert("method", json::Value(text_member_or(request.payload, "method", "")));
  fingerprint.insert("taskId", json::Value(task_id));
  TELVO_TRY(CancellationAcceptance acceptance,
            services.store->request_task_cancellation_command(key, json::to_compact_string(json::Value(std::move(fingerprint))),
                                                          task_id, observed, services.clock->now_timestamp()));
  if (auto* replayed = std::get_if<CancellationAcceptance::Replayed>(&acceptance.value)) {
    return DispatchOutcome::response(
        success_response(request.request_id, json::to_value(replayed->result).value_or(json::Value())));
  }
  auto& recorded = std::get<CancellationAcceptance::Recorded>(acceptance.value);
  if (recorded.result.outcome == orchestrator::CancellationOutcome::requested && recorded.event) {
    // The demonstration driver ends the task at the next line from what it holds.
    if (LiveDemoTask* demo = services.live_demo_tasks.find(task_id)) {
      demo->cancel_requested = true;
      demo->state = recorded.event->state;
      demo->revision = recorded.event->revision;
      services.live_demo_tasks.settle(task_id);
    }
  }
  tell_services_of_cancellation(services, task_id);
  json::Value answer = success_response(request.request_id, json::to_value(recorded.result).value_or(json::Value()));
  if (recorded.result.outcome == orchestrator::CancellationOutcome::requested && recorded.event) {
    EventFrame event = task_event_frame(*recorded.event);
    return DispatchOutcome::response_and_event(std::move(answer), std::move(event.frame_id), std::move(event.payload));
  }
  return DispatchOutcome::response(std::move(answer));
}

}  // namespace

std::string demo_task_id(std::string_view command_id) {
  return "demo-" + core::sha256_hex(command_id).substr(0, 12);
}

json::Value build_task_snapshot_json(TaskRouteServices& services, const StoredTask& task) {
  std::string_view disposition = recovery_disposition(services, task.task_id);
  json::Object out;
  out.reserve(10);
  out.insert("contractVersion", json::Value("0.1"));
  out.insert("taskId", json::Value(task.task_id));
  out.insert("revision", json::Value(task.revision));
  out.insert("correlationId", json::Value(task.correlation_id));
  out.insert("state", json::Value(orchestrator::task_state_name(task.state)));
  out.insert("cancellationRequested", json::Value(task.cancel_requested));
  out.insert("recoveryDisposition", json::Value(disposition));
  out.insert("updatedAt", json::Value(task.updated_at));
  if (task.error) out.insert("error", core::serialize_app_error_v1(*task.error));
  const bool succeeded = task.state == TaskState::succeeded || task.state == TaskState::succeeded_with_warnings;
  if (succeeded && task.result && !task.result->is_null()) out.insert("result", *task.result);
  return json::Value(std::move(out));
}

StoreResult<DispatchOutcome> route_snapshot_method(TaskRouteServices& services, const RouteRequest& request) {
  if (request.method == "task.get") return task_get(services, request);
  if (request.method == "task.list") return task_list(services, request);
  if (request.method == "task.startDemo") return task_start_demo(services, request);
  if (request.method == "task.requestCancellation") return task_request_cancellation(services, request);
  return DispatchOutcome::response(unknown_method_response(request.request_id, request.correlation_id));
}

}  // namespace telvo::provider_host
