#include "unity_bridge/production_service.hpp"

#include <utility>

#include "core/app_error.hpp"
#include "core/fatal.hpp"
#include "core/json_write.hpp"
#include "core/utf16.hpp"
#include "orchestrator/source_inspection_records.hpp"
#include "unity_bridge/intake_plan.hpp"
#include "unity_bridge/intake_plan_records.hpp"
#include "unity_bridge/production_documents.hpp"
#include "unity_bridge/source_inspection.hpp"

namespace telvo::unity_bridge {

namespace {

using orchestrator::StoredTask;
using orchestrator::StoreResult;
using orchestrator::TaskState;
using orchestrator::TaskStoreError;

TaskStoreError corrupt(std::string subject, std::string detail) {
  return TaskStoreError::CorruptValue{std::move(subject), std::move(detail)};
}

// Finishes a stage whose inspection or planning failed: the task ends "failed" with the stage's own
// error and no result; a failure to record it changes nothing here.
void production_stage_failed_error(const ProductionContext& context, const std::string& task_id, core::AppErrorV1 error) {
  (void)update_production_task(context, task_id,
                               orchestrator::TaskUpdate::Completed{std::move(error), std::nullopt, TaskState::failed});
}

StoreResult<StoredTask> reload(const ProductionContext& context, const std::string& task_id) {
  TELVO_TRY(auto task, context.store->load_task(task_id));
  TELVO_CHECK(task.has_value(), "task exists");
  return std::move(*task);
}

// The first registration must insert: an id that names an earlier record would answer another
// task's document.
StoreResult<void> insert_new_record(const ProductionContext& context, const std::string& id, std::string_view kind,
                                    const std::string& task_id, const json::Value& document,
                                    const json::Value& binding) {
  TELVO_TRY(bool inserted, context.store->insert_production_domain_record(
                               id, kind, task_id, json::to_compact_string(document), json::to_compact_string(binding),
                               context.clock->now_timestamp()));
  if (!inserted) return unexpected(corrupt(std::string(kind), "domain id " + id + " taken"));
  return {};
}

// A non-negative JSON integer, else 0.
std::uint64_t revision_member(const json::Value& binding) {
  const json::Value* value = binding.get("revision");
  return value != nullptr && value->is_unsigned() ? value->as_unsigned() : 0;
}

}  // namespace

ProductionResult<InspectionStarted> start_production_inspection(const ProductionContext& context,
                                                                const InspectionCommand& command) {
  if (command.source_folder.empty() || command.project_root.empty() || command.artifact_output_root.empty() ||
      command.project_id.empty()) {
    return unexpected(ProductionRefusal::invalid_params);
  }
  json::Object fingerprinted;
  fingerprinted.insert("kind", json::Value("production.startInspection"));
  fingerprinted.insert("commandId", json::Value(command.command_id));
  fingerprinted.insert("sourceFolder", json::Value(command.source_folder));
  fingerprinted.insert("projectRoot", json::Value(command.project_root));
  fingerprinted.insert("artifactOutputRoot", json::Value(command.artifact_output_root));
  fingerprinted.insert("projectId", json::Value(command.project_id));
  TELVO_TRY(auto outcome, accept_production_command(context, "production.startInspection", command.command_id,
                                                    command.correlation_id, json::Value(std::move(fingerprinted))));
  if (auto* replayed = std::get_if<ReplayedCommand>(&outcome)) return InspectionStarted{std::move(replayed->task), {}};
  const std::string task_id = std::get<AcceptedCommand>(outcome).task_id;
  const RunningCommandEntry in_flight(context, task_id);

  auto inspection = inspect_material_source(core::path_from_utf8(command.source_folder), command.correlation_id);
  if (!inspection.has_value()) {
    production_stage_failed_error(context, task_id, std::move(inspection).error());
    return unexpected(ProductionRefusal::stage_failed);
  }
  auto document = json::to_value(*inspection);
  if (!document.has_value()) return unexpected(corrupt("inspection", "json"));
  TELVO_TRY(std::string inspection_id, make_production_domain_id("insp"));
  json::Object binding;
  binding.insert("sourceFolder", json::Value(command.source_folder));
  binding.insert("projectRoot", json::Value(command.project_root));
  binding.insert("artifactOutputRoot", json::Value(command.artifact_output_root));
  binding.insert("projectId", json::Value(command.project_id));
  binding.insert("createdAt", json::Value(context.clock->now_timestamp()));
  TELVO_TRY_VOID(
      insert_new_record(context, inspection_id, "inspection", task_id, *document, json::Value(std::move(binding))));
  json::Object result;
  result.insert("inspectionId", json::Value(inspection_id));
  TELVO_TRY_VOID(update_production_task(
      context, task_id, orchestrator::TaskUpdate::Completed{std::nullopt, json::Value(std::move(result))}));
  TELVO_TRY(StoredTask task, reload(context, task_id));
  return InspectionStarted{std::move(task), std::move(inspection_id)};
}

ProductionResult<PlanRequested> request_production_plan(const ProductionContext& context, const PlanCommand& command) {
  orchestrator::MaterialEntryMode mode{};
  if (command.inspection_id.empty() || command.mode.empty() || !json::enum_from_name(command.mode, mode)) {
    return unexpected(ProductionRefusal::invalid_params);
  }
  TELVO_TRY(auto record, load_production_domain_document(context, command.inspection_id, "inspection"));
  const std::string source = text_or_empty(record.binding, "sourceFolder");
  const std::string project_root = text_or_empty(record.binding, "projectRoot");
  const std::string project_id = text_or_empty(record.binding, "projectId");
  if (source.empty() || project_root.empty() || project_id.empty()) {
    return unexpected(ProductionRefusal::record_invalid);
  }
  auto fingerprint = intake_project_fingerprint(core::path_from_utf8(project_root));
  if (!fingerprint.has_value()) return unexpected(corrupt("project fingerprint", fingerprint.error().to_string()));
  auto inspection = json::from_value<orchestrator::SourceFolderInspectionV01>(record.document);
  if (!inspection.has_value()) return unexpected(ProductionRefusal::inspection_mismatch);

  json::Object fingerprinted;
  fingerprinted.insert("commandId", json::Value(command.command_id));
  fingerprinted.insert("inspectionId", json::Value(command.inspection_id));
  fingerprinted.insert("mode", json::Value(command.mode));
  TELVO_TRY(auto outcome, accept_production_command(context, "production.requestPlan", command.command_id,
                                                    command.correlation_id, json::Value(std::move(fingerprinted))));
  if (auto* replayed = std::get_if<ReplayedCommand>(&outcome)) return PlanRequested{std::move(replayed->task), {}};
  const std::string task_id = std::get<AcceptedCommand>(outcome).task_id;
  const RunningCommandEntry in_flight(context, task_id);

  auto plan =
      build_material_intake_plan(mode, project_id, std::move(fingerprint).value(), std::move(inspection).value(),
                                 core::path_from_utf8(project_root), command.correlation_id);
  if (!plan.has_value()) {
    production_stage_failed_error(context, task_id, std::move(plan).error());
    return unexpected(ProductionRefusal::stage_failed);
  }
  auto plan_value = json::to_value(*plan);
  if (!plan_value.has_value()) return unexpected(corrupt("plan", "json"));
  TELVO_TRY_VOID(
      update_production_task(context, task_id, orchestrator::TaskUpdate::Completed{std::nullopt, *plan_value}));
  TELVO_TRY(std::string plan_id, make_production_domain_id("plan"));
  TELVO_TRY(StoredTask task, reload(context, task_id));
  const std::uint64_t revision = task.revision;
  json::Object binding;
  binding.insert("inspectionId", json::Value(command.inspection_id));
  binding.insert("revision", json::Value(revision));
  TELVO_TRY_VOID(insert_new_record(context, plan_id, "plan", task_id, *plan_value, json::Value(binding)));
  // The plan's own id follows its content: the same plan made earlier keeps its first row.
  binding.insert("domainPlanId", json::Value(plan_id));
  TELVO_TRY_VOID(context.store->insert_production_domain_record(
      plan->plan_id, "plan", task_id, json::to_compact_string(*plan_value),
      json::to_compact_string(json::Value(std::move(binding))), context.clock->now_timestamp()));
  TELVO_TRY(StoredTask final_task, reload(context, task_id));
  return PlanRequested{std::move(final_task), NewPlan{std::move(plan_id), revision}};
}

ProductionResult<ProductionDocument> read_production_document(const ProductionContext& context, std::string_view kind,
                                                              std::string_view domain_id) {
  if (domain_id.empty()) return unexpected(ProductionRefusal::invalid_params);
  TELVO_TRY(auto record, load_production_domain_document(context, domain_id, kind));
  TELVO_TRY(auto task, context.store->load_task(record.task_id));
  ProductionDocument out;
  out.task_id = record.task_id;
  out.state = task ? std::string(orchestrator::task_state_name(task->state)) : "unknown";
  if (kind == "inspection") {
    auto inspection = json::from_value<orchestrator::SourceFolderInspectionV01>(record.document);
    if (!inspection.has_value()) return unexpected(ProductionRefusal::record_invalid);
    auto written = json::to_value(
        build_inspection_document(std::string(domain_id), text_or_empty(record.binding, "createdAt"), *inspection));
    if (!written.has_value()) return unexpected(ProductionRefusal::record_invalid);
    out.document = std::move(written).value();
  } else {
    auto plan = json::from_value<MaterialIntakePlanV01>(record.document);
    if (!plan.has_value()) return unexpected(ProductionRefusal::record_invalid);
    PlanDocument built =
        build_plan_document(text_or_empty(record.binding, "inspectionId"), *plan, revision_member(record.binding));
    built.plan_id = std::string(domain_id);
    auto written = json::to_value(built);
    if (!written.has_value()) return unexpected(ProductionRefusal::record_invalid);
    out.document = std::move(written).value();
  }
  return out;
}

}  // namespace telvo::unity_bridge
