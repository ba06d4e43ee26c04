#include "provider_host/families/shared/production_commands.hpp"

#include <atomic>

#include "bdl_store/warehouse_values.hpp"
#include "core/sha256.hpp"
#include "core/time.hpp"
#include "orchestrator/documents/ids_and_digests.hpp"
#include "orchestrator/source_inspection_records.hpp"
#include "provider_host/families/shared/material_part.hpp"
#include "provider_host/families/shared/stored_task_update.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "unity_bridge/intake_plan_records.hpp"
#include "unity_bridge/production_documents.hpp"

namespace telvo::provider_host {

namespace {

using orchestrator::CommandAcceptance;
using orchestrator::ProductionDomainRecord;
using orchestrator::StoredTask;
using orchestrator::TaskState;
using orchestrator::TaskStoreError;

RouteError production_error(std::string_view code, std::string key, std::string category = "validation") {
  return RouteError{std::string(code), "errors." + std::move(key), std::move(category)};
}

json::Value persistence(const RouteRequest& request, const TaskStoreError& error) {
  return map_persistence_error(request.request_id, request.correlation_id, error);
}

// A non-negative JSON integer, else 0.
std::uint64_t revision_member(const json::Value& binding) {
  const json::Value* value = binding.get("revision");
  return value != nullptr && value->is_unsigned() ? value->as_unsigned() : 0;
}

}  // namespace

namespace production_errors {
RouteError invalid_params() { return production_error(codes::production::kInvalidParams, "production.invalidParams"); }
RouteError invalid_command() {
  return production_error(codes::production::kInvalidCommand, "production.invalidCommand");
}
RouteError record_invalid() { return production_error(codes::production::kRecordInvalid, "production.recordInvalid"); }
RouteError record_not_found() {
  return production_error(codes::production::kRecordNotFound, "production.recordNotFound");
}
RouteError inspection_mismatch() {
  return production_error(codes::production::kInspectionMismatch, "production.inspectionMismatch");
}
RouteError stage_failed() {
  return production_error(codes::production::kStageFailed, "production.stageFailed", "external_failure");
}
RouteError decision_id_required() {
  return production_error(codes::production::kDecisionIdRequired, "production.decisionIdRequired");
}
RouteError not_recoverable() {
  return production_error(codes::production::kNotRecoverable, "production.notRecoverable");
}
RouteError plan_mismatch() { return production_error(codes::production::kPlanMismatch, "production.planMismatch"); }
RouteError task_not_found() { return production_error(codes::task::kNotFound, "task.notFound"); }
RouteError identity_invalid() { return production_error(codes::project::kIdentityInvalid, "project.identityInvalid"); }
}  // namespace production_errors

std::string production_task_id(std::string_view command_id) {
  return "prod-" + core::sha256_hex(command_id).substr(0, 12);
}

std::optional<std::string> text_member(const json::Value& object, std::string_view key) {
  const json::Value* value = object.is_object() ? object.get(key) : nullptr;
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

std::string text_or_empty(const json::Value& object, std::string_view key) {
  return text_member(object, key).value_or(std::string());
}

orchestrator::StoreResult<void> update_production_task(const ProductionContext& context, std::string_view task_id,
                                                       orchestrator::TaskUpdate update) {
  TELVO_TRY(auto event, complete_stored_task(*context.store, *context.clock, task_id, std::move(update)));
  if (context.runtime_events) push_runtime_event(*context.runtime_events, std::move(event));
  return {};
}

RunningCommandEntry::RunningCommandEntry(const ProductionContext& context, std::string task_id)
    : material_(context.material), task_id_(std::move(task_id)) {
  if (!material_) return;
  auto running = material_->running.lock_or_fatal();
  running->emplace(task_id_, std::make_shared<std::atomic<bool>>(false));
}

RunningCommandEntry::~RunningCommandEntry() {
  if (!material_) return;
  auto running = material_->running.lock_or_fatal();
  running->erase(task_id_);
}

json::Value production_task_answer(const ProductionContext& context, const StoredTask& task) {
  json::Object out;
  out.insert("contractVersion", json::Value("0.1"));
  out.insert("task", build_task_snapshot_json(context.snapshots, task));
  return json::Value(std::move(out));
}

ProductionCommandOutcome accept_production_command(const ProductionContext& context, const RouteRequest& request,
                                                   std::string_view method, std::string_view command_id,
                                                   const json::Value& command) {
  auto refused = [](json::Value answer) { return ProductionCommandOutcome{std::nullopt, std::move(answer)}; };
  if (command_id.empty()) return refused(route_error_response(request, production_errors::invalid_command()));
  const std::string task_id = production_task_id(command_id);
  const std::string fingerprint = fingerprint_json_value(command);
  json::Object receipt;
  receipt.insert("kind", json::Value(method));
  const orchestrator::NewTaskRow row{task_id, request.correlation_id, context.clock->now_timestamp()};
  auto accepted = context.store->accept_idempotent_command(method, command_id, fingerprint, row,
                                                           json::Value(std::move(receipt)));
  if (!accepted.has_value()) {
    // The task id follows the command id alone: a command id already used by another production
    // method meets that method's task here. That is the caller's id conflict, not a store fault.
    if (accepted.error().is<TaskStoreError::Database>()) {
      auto existing = context.store->load_task(task_id);
      if (existing.has_value() && existing->has_value()) {
        return refused(persistence(request, TaskStoreError::IdempotencyConflict{std::string(method),
                                                                                std::string(command_id)}));
      }
    }
    return refused(persistence(request, accepted.error()));
  }
  if (std::holds_alternative<CommandAcceptance::Replayed>(accepted->value)) {
    auto task = context.store->load_task(task_id);
    if (!task.has_value()) return refused(persistence(request, task.error()));
    if (!*task) {
      return refused(route_error_response(
          request, RouteError{std::string(codes::task::kNotFound), "errors.provider.persistence", "validation"}));
    }
    return refused(success_response(request.request_id, production_task_answer(context, **task)));
  }
  if (context.runtime_events) {
    push_runtime_event(*context.runtime_events,
                       std::get<CommandAcceptance::Accepted>(std::move(accepted).value().value).event);
  }
  for (TaskState state : {TaskState::preparing, TaskState::running}) {
    auto moved = update_production_task(context, task_id,
                                        orchestrator::TaskUpdate::StateChanged{json::Value(json::Object()), state});
    if (!moved.has_value()) return refused(persistence(request, moved.error()));
  }
  return ProductionCommandOutcome{task_id, json::Value()};
}

Result<ProductionDomainRecord, json::Value> load_production_domain_document(const ProductionContext& context,
                                                                            const RouteRequest& request,
                                                                            std::string_view domain_id,
                                                                            std::string_view kind) {
  auto record = context.store->load_production_domain_record(domain_id);
  if (!record.has_value()) return unexpected(persistence(request, record.error()));
  // A recovery marker shares the table but is no document.
  if (!*record || (*record)->kind != kind || domain_id.starts_with("recover-")) {
    return unexpected(route_error_response(request, production_errors::record_not_found()));
  }
  return std::move(**record);
}

json::Value render_production_domain_document(const ProductionContext& context, const RouteRequest& request,
                                              const json::Value& params, std::string_view kind,
                                              std::string_view param_name) {
  const std::string id = text_or_empty(params, param_name);
  if (id.empty()) return route_error_response(request, production_errors::invalid_params());
  auto record = load_production_domain_document(context, request, id, kind);
  if (!record.has_value()) return std::move(record).error();
  auto task = context.store->load_task(record->task_id);
  if (!task.has_value()) return persistence(request, task.error());
  const std::string state = *task ? std::string(orchestrator::task_state_name((*task)->state)) : "unknown";

  json::Value document;
  if (kind == "inspection") {
    auto inspection = json::from_value<orchestrator::SourceFolderInspectionV01>(record->document);
    if (!inspection.has_value()) return route_error_response(request, production_errors::record_invalid());
    auto written = json::to_value(
        unity_bridge::build_inspection_document(id, text_or_empty(record->binding, "createdAt"), *inspection));
    if (!written.has_value()) return route_error_response(request, production_errors::record_invalid());
    document = std::move(written).value();
  } else {
    auto plan = json::from_value<unity_bridge::MaterialIntakePlanV01>(record->document);
    if (!plan.has_value()) return route_error_response(request, production_errors::record_invalid());
    unity_bridge::PlanDocument built = unity_bridge::build_plan_document(
        text_or_empty(record->binding, "inspectionId"), *plan, revision_member(record->binding));
    built.plan_id = id;
    auto written = json::to_value(built);
    if (!written.has_value()) return route_error_response(request, production_errors::record_invalid());
    document = std::move(written).value();
  }
  json::Object out;
  out.insert("contractVersion", json::Value("0.1"));
  out.insert("taskId", json::Value(record->task_id));
  out.insert("state", json::Value(state));
  out.insert(std::string(kind), std::move(document));
  return success_response(request.request_id, json::Value(std::move(out)));
}

orchestrator::StoreResult<std::string> make_production_domain_id(std::string_view prefix) {
  auto nanos = bdl_store::next_clock_id_nanos();
  if (!nanos.has_value()) return unexpected(TaskStoreError::CorruptValue{"domain id", "clock before 1970"});
  return std::string(prefix) + "-" + std::to_string(*nanos);
}

std::string recovery_marker_id(std::string_view task_id) { return "recover-" + std::string(task_id); }

}  // namespace telvo::provider_host
