#include "unity_bridge/production_commands.hpp"

#include <atomic>

#include "bdl_store/warehouse_values.hpp"
#include "core/sha256.hpp"
#include "core/time.hpp"
#include "orchestrator/documents/ids_and_digests.hpp"
#include "orchestrator/tasks/stored_task_update.hpp"

namespace telvo::unity_bridge {

using orchestrator::CommandAcceptance;
using orchestrator::ProductionDomainRecord;
using orchestrator::TaskState;
using orchestrator::TaskStoreError;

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
  TELVO_TRY(auto event, orchestrator::complete_stored_task(*context.store, *context.clock, task_id, std::move(update)));
  if (event && context.announce) context.announce(std::move(*event));
  return {};
}

RunningCommandEntry::RunningCommandEntry(const ProductionContext& context, std::string task_id)
    : state_(context.state), task_id_(std::move(task_id)) {
  if (!state_) return;
  auto running = state_->running.lock_or_fatal();
  running->emplace(task_id_, std::make_shared<std::atomic<bool>>(false));
}

RunningCommandEntry::~RunningCommandEntry() {
  if (!state_) return;
  auto running = state_->running.lock_or_fatal();
  running->erase(task_id_);
}

ProductionResult<ProductionCommandOutcome> accept_production_command(const ProductionContext& context,
                                                                     std::string_view method,
                                                                     std::string_view command_id,
                                                                     std::string_view correlation_id,
                                                                     const json::Value& command) {
  if (command_id.empty()) return unexpected(ProductionRefusal::invalid_command);
  const std::string task_id = production_task_id(command_id);
  const std::string fingerprint = orchestrator::json_sha256_digest(command);
  json::Object receipt;
  receipt.insert("kind", json::Value(method));
  const orchestrator::NewTaskRow row{task_id, std::string(correlation_id), context.clock->now_timestamp()};
  auto accepted =
      context.store->accept_idempotent_command(method, command_id, fingerprint, row, json::Value(std::move(receipt)));
  if (!accepted.has_value()) {
    // The task id follows the command id alone: a command id already used by another production
    // method meets that method's task here. That is the caller's id conflict, not a store fault.
    if (accepted.error().is<TaskStoreError::Database>()) {
      auto existing = context.store->load_task(task_id);
      if (existing.has_value() && existing->has_value()) {
        return unexpected(
            TaskStoreError(TaskStoreError::IdempotencyConflict{std::string(method), std::string(command_id)}));
      }
    }
    return unexpected(std::move(accepted).error());
  }
  if (std::holds_alternative<CommandAcceptance::Replayed>(accepted->value)) {
    TELVO_TRY(auto task, context.store->load_task(task_id));
    if (!task) return unexpected(ProductionRefusal::replayed_task_missing);
    return ProductionCommandOutcome{ReplayedCommand{std::move(*task)}};
  }
  if (context.announce)
    context.announce(std::get<CommandAcceptance::Accepted>(std::move(accepted).value().value).event);
  for (TaskState state : {TaskState::preparing, TaskState::running}) {
    TELVO_TRY_VOID(update_production_task(context, task_id,
                                          orchestrator::TaskUpdate::StateChanged{json::Value(json::Object()), state}));
  }
  return ProductionCommandOutcome{AcceptedCommand{task_id}};
}

ProductionResult<ProductionDomainRecord> load_production_domain_document(const ProductionContext& context,
                                                                         std::string_view domain_id,
                                                                         std::string_view kind) {
  TELVO_TRY(auto record, context.store->load_production_domain_record(domain_id));
  // A recovery marker shares the table but is no document.
  if (!record || record->kind != kind || domain_id.starts_with("recover-")) {
    return unexpected(ProductionRefusal::record_not_found);
  }
  return std::move(*record);
}

orchestrator::StoreResult<std::string> make_production_domain_id(std::string_view prefix) {
  auto nanos = bdl_store::next_clock_id_nanos();
  if (!nanos.has_value()) return unexpected(TaskStoreError::CorruptValue{"domain id", "clock before 1970"});
  return std::string(prefix) + "-" + std::to_string(*nanos);
}

std::string recovery_marker_id(std::string_view task_id) { return "recover-" + std::string(task_id); }

}  // namespace telvo::unity_bridge
