#include "provider_host/families/production/production_decisions.hpp"

#include <atomic>
#include <filesystem>
#include <thread>
#include <utility>

#include "core/app_error.hpp"
#include "core/fatal.hpp"
#include "core/json_write.hpp"
#include "core/unicode_text.hpp"
#include "core/utf16.hpp"
#include "orchestrator/build_record.hpp"
#include "orchestrator/source_inspection_records.hpp"
#include "project_manager/project_identity.hpp"
#include "project_manager/snapshots.hpp"
#include "provider_host/families/production/material_execution_run.hpp"
#include "provider_host/families/shared/material_part.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "unity_bridge/intake_plan_records.hpp"
#include "unity_bridge/material_bridge_steps.hpp"

namespace telvo::provider_host {

namespace {

namespace fs = std::filesystem;
using orchestrator::StoredTask;
using orchestrator::TaskState;

// What the checks resolve before anything is written.
struct ResolvedDecision {
  std::string decision;  // "execute", "continue" or "rollback"
  std::string decision_id;
  std::optional<std::uint64_t> observed_revision;
  std::string original_task_id;  // recover only
  std::string plan_id;
  std::string plan_task_id;
  std::string risk_choice_text;
  bool remember_for_session = false;
  std::string project_root;
  std::string source_folder;
  std::string artifact_output_root;
  MaterialExecutionMode mode;
};

// The task's "buildRecordId" when its result is an object holding that text.
std::optional<std::string> build_record_id_of(const StoredTask& task) {
  if (!task.result) return std::nullopt;
  return text_member(*task.result, "buildRecordId");
}

class DecisionChecks {
 public:
  DecisionChecks(const ProductionContext& context, const RouteRequest& request) : context_(context), request_(request) {}

  json::Value fail(const RouteError& error) const { return route_error_response(request_, error); }
  json::Value persistence(const orchestrator::TaskStoreError& error) const {
    return map_persistence_error(request_.request_id, request_.correlation_id, error);
  }

  // The task, or the answer: a store failure, else `missing` when there is no such row.
  Result<StoredTask, json::Value> load_task(const std::string& task_id, const RouteError& missing) const {
    auto task = context_.store->load_task(task_id);
    if (!task.has_value()) return unexpected(persistence(task.error()));
    if (!*task) return unexpected(fail(missing));
    return std::move(**task);
  }

  Result<orchestrator::BuildRecordV01, json::Value> read_record(const std::string& id) const {
    auto record = orchestrator::read_build_record(context_.material->records_dir, id);
    if (!record.has_value()) return unexpected(fail(production_errors::not_recoverable()));
    return std::move(record).value();
  }

 private:
  const ProductionContext& context_;
  const RouteRequest& request_;
};

Result<ResolvedDecision, json::Value> resolve_decision(const ProductionContext& context, const RouteRequest& request,
                                                       const json::Value& params, bool recover) {
  const DecisionChecks checks(context, request);
  auto refuse = [&](const RouteError& error) { return unexpected(checks.fail(error)); };
  ResolvedDecision d;

  if (!recover) {
    d.decision = "execute";
  } else {
    d.decision = text_or_empty(params, "decision");
    if (d.decision != "continue" && d.decision != "rollback") return refuse(production_errors::invalid_params());
  }
  const std::optional<std::string> decision_id = text_member(params, "decisionId");
  if (recover && (!decision_id || core::is_blank_text(*decision_id))) {
    return refuse(production_errors::decision_id_required());
  }
  d.decision_id = decision_id.value_or(std::string());
  if (const json::Value* observed = params.get("observedRevision"); observed != nullptr && observed->is_unsigned()) {
    d.observed_revision = observed->as_unsigned();
  }

  if (recover) {
    d.original_task_id = text_or_empty(params, "taskId");
    if (d.original_task_id.empty()) return refuse(production_errors::invalid_params());
    auto task = checks.load_task(d.original_task_id, production_errors::task_not_found());
    if (!task.has_value()) return unexpected(std::move(task).error());
    if (task->state != TaskState::failed && task->state != TaskState::cancelled) {
      return refuse(production_errors::not_recoverable());
    }
    if (auto record_id = build_record_id_of(*task)) {
      auto record = checks.read_record(*record_id);
      if (!record.has_value()) return unexpected(std::move(record).error());
      d.plan_id = record->plan_id;
    } else if (d.decision == "rollback") {
      return refuse(production_errors::not_recoverable());
    } else {
      d.plan_id = text_or_empty(params, "planId");
    }
    if (d.plan_id.empty()) return refuse(production_errors::not_recoverable());
    d.risk_choice_text = "not_required";
  } else {
    d.plan_id = text_or_empty(params, "planId");
    if (d.plan_id.empty()) return refuse(production_errors::invalid_params());
    d.risk_choice_text = text_or_empty(params, "riskChoice");
    if (d.risk_choice_text.empty()) return refuse(production_errors::invalid_params());
    const json::Value* remember = params.get("rememberForSession");
    d.remember_for_session = remember != nullptr && remember->is_bool() && remember->as_bool();
  }

  auto plan_record = context.store->load_production_domain_record(d.plan_id);
  if (!plan_record.has_value()) return unexpected(checks.persistence(plan_record.error()));
  if (!*plan_record || (*plan_record)->kind != "plan") return refuse(production_errors::record_not_found());
  const orchestrator::ProductionDomainRecord& plan = **plan_record;
  d.plan_task_id = plan.task_id;
  const json::Value* bound_revision = plan.binding.is_object() ? plan.binding.get("revision") : nullptr;
  const std::uint64_t revision =
      bound_revision != nullptr && bound_revision->is_unsigned() ? bound_revision->as_unsigned() : 0;
  if ((!recover && !d.observed_revision) || (d.observed_revision && *d.observed_revision != revision)) {
    return refuse(production_errors::plan_mismatch());
  }

  auto inspection = load_production_domain_document(context, request, text_or_empty(plan.binding, "inspectionId"),
                                                    "inspection");
  if (!inspection.has_value()) return unexpected(std::move(inspection).error());
  d.source_folder = text_or_empty(inspection->binding, "sourceFolder");
  d.project_root = text_or_empty(inspection->binding, "projectRoot");
  d.artifact_output_root = text_or_empty(inspection->binding, "artifactOutputRoot");

  if (d.decision == "rollback") {
    auto task = checks.load_task(d.original_task_id, production_errors::task_not_found());
    if (!task.has_value()) return unexpected(std::move(task).error());
    const std::optional<std::string> record_id = build_record_id_of(*task);
    if (!record_id) return refuse(production_errors::not_recoverable());
    auto record = checks.read_record(*record_id);
    if (!record.has_value()) return unexpected(std::move(record).error());
    auto identity = project_manager::project_path_digest(core::path_from_utf8(d.project_root));
    if (!identity.has_value()) return refuse(production_errors::identity_invalid());
    if (!record->project_identity || *record->project_identity != *identity || !record->snapshot) {
      return refuse(production_errors::not_recoverable());
    }
    const std::string snapshot_id = record->snapshot->snapshot_id;
    // The id names a folder below the project: nothing else may reach outside it.
    if (!project_manager::validate_identifier(snapshot_id)) return refuse(production_errors::not_recoverable());
    std::error_code error;
    if (!fs::is_directory(core::path_from_utf8(d.project_root) / ".telvo" / "snapshots" / core::path_from_utf8(snapshot_id), error)) {
      return refuse(production_errors::not_recoverable());
    }
    d.mode.value = MaterialExecutionMode::Rollback{snapshot_id, std::move(record).value()};
    return d;
  }

  auto plan_task = checks.load_task(d.plan_task_id, production_errors::task_not_found());
  if (!plan_task.has_value()) return unexpected(std::move(plan_task).error());
  auto intake_plan = json::from_value<unity_bridge::MaterialIntakePlanV01>(plan_task->result.value_or(json::Value()));
  if (!intake_plan.has_value()) return refuse(production_errors::plan_mismatch());
  orchestrator::RiskDecisionChoice choice{};
  if (!json::enum_from_name(d.risk_choice_text, choice)) return refuse(production_errors::invalid_params());
  if (d.decision == "continue") {
    auto task = context.store->load_task(d.original_task_id);
    if (!task.has_value()) return unexpected(checks.persistence(task.error()));
    if (!*task) return refuse(production_errors::not_recoverable());
    if (auto record_id = build_record_id_of(**task)) {
      auto record = checks.read_record(*record_id);
      if (!record.has_value()) return unexpected(std::move(record).error());
      if (record->plan_id != intake_plan->plan_id || record->project_id != intake_plan->project_id) {
        return refuse(production_errors::not_recoverable());
      }
    }
  }
  d.mode.value = MaterialExecutionMode::Execute{
      unity_bridge::MaterialExecutionRequest{std::move(intake_plan).value(), choice, request.correlation_id}};
  return d;
}

json::Value decision_command(const ResolvedDecision& d, std::string_view command_id) {
  json::Object command;
  command.insert("commandId", json::Value(command_id));
  command.insert("planId", json::Value(d.plan_id));
  command.insert("planTaskId", json::Value(d.plan_task_id));
  command.insert("observedRevision", d.observed_revision ? json::Value(*d.observed_revision) : json::Value());
  command.insert("riskChoice", json::Value(d.risk_choice_text));
  command.insert("rememberForSession", json::Value(d.remember_for_session));
  command.insert("originalTaskId", json::Value(d.original_task_id));
  command.insert("decision", json::Value(d.decision));
  command.insert("decisionId", json::Value(d.decision_id));
  return json::Value(std::move(command));
}

void start_run(const ProductionContext& context, const RouteRequest& request, const std::string& task_id,
               ResolvedDecision d, bool recover) {
  unity_bridge::MaterialCancelFlag flag = std::make_shared<std::atomic<bool>>(false);
  {
    auto running = context.material->running.lock_or_fatal();
    (*running)[task_id] = flag;
  }
  MaterialExecutionJob job;
  job.project_root = core::path_from_utf8(d.project_root);
  job.provider_instance_id = context.instance_id;
  job.task_id = task_id;
  job.correlation_id = request.correlation_id;
  job.source_folder = core::path_from_utf8(d.source_folder);
  job.artifact_output_root = core::path_from_utf8(d.artifact_output_root);
  job.started_at = context.clock->now_timestamp();
  job.decision_id = recover ? d.decision_id : std::string();
  job.mode = std::move(d.mode);
  job.task_store = context.store;
  job.production_state = context.material;
  job.environment = context.material->environment;
  job.cancel_flag = std::move(flag);
  job.recovery = recover;
  job.clock = context.clock;
  if (recover && job.environment) {
    const auto* execute = std::get_if<MaterialExecutionMode::Execute>(&job.mode.value);
    std::string project_id = execute != nullptr
                                 ? execute->request.plan.project_id
                                 : std::get<MaterialExecutionMode::Rollback>(job.mode.value).record.project_id;
    job.recovery_inspector = [environment = job.environment, project_id = std::move(project_id),
                              correlation_id = request.correlation_id](
                                 const project_manager::ProjectInspectRequest& inspect) {
      return unity_bridge::run_material_bridge_step(
          *environment, unity_bridge::MaterialTargetProject{project_id, inspect.project_root}, correlation_id);
    };
  }
  try {
    std::thread(run_material_execution, std::move(job)).detach();
  } catch (const std::system_error&) {
    core::fatal("failed to spawn thread");
  }
}

}  // namespace

json::Value handle_production_decision(const ProductionContext& context, const RouteRequest& request,
                                       const json::Value& params, std::string_view command_id, bool recover) {
  auto resolved = resolve_decision(context, request, params, recover);
  if (!resolved.has_value()) return std::move(resolved).error();
  ResolvedDecision& d = *resolved;

  // A failed task is recovered once: a later recover under another command id would run over
  // what the first one did (a roll-back after a successful continue restores over finished work).
  const std::string marker = recovery_marker_id(d.original_task_id);
  if (recover) {
    auto earlier = context.store->load_production_domain_record(marker);
    if (!earlier.has_value()) {
      return map_persistence_error(request.request_id, request.correlation_id, earlier.error());
    }
    if (*earlier && (*earlier)->task_id != production_task_id(command_id)) {
      return route_error_response(request, production_errors::not_recoverable());
    }
  }

  const std::string_view method = recover ? "production.recover" : "production.confirmPlan";
  ProductionCommandOutcome outcome =
      accept_production_command(context, request, method, command_id, decision_command(d, command_id));
  if (!outcome.accepted_task_id) return std::move(outcome.answer);
  const std::string task_id = *outcome.accepted_task_id;

  if (recover) {
    json::Object binding;
    binding.insert("decision", json::Value(d.decision));
    binding.insert("decisionId", json::Value(d.decision_id));
    auto marked = context.store->insert_production_domain_record(
        marker, "inspection", task_id, json::to_compact_string(decision_command(d, command_id)),
        json::to_compact_string(json::Value(std::move(binding))), context.clock->now_timestamp());
    if (!marked.has_value() || !*marked) {
      // Another recover took the task between the check and here: this one does not run.
      (void)update_production_task(
          context, task_id,
          orchestrator::TaskUpdate::Completed{
              core::new_app_error(std::string(production_errors::not_recoverable().code),
                                  core::ErrorCategory::validation, "errors.production.notRecoverable",
                                  request.correlation_id),
              std::nullopt, TaskState::failed});
      if (!marked.has_value()) return map_persistence_error(request.request_id, request.correlation_id, marked.error());
      return route_error_response(request, production_errors::not_recoverable());
    }
  }

  start_run(context, request, task_id, std::move(d), recover);
  auto task = context.store->load_task(task_id);
  if (!task.has_value()) return map_persistence_error(request.request_id, request.correlation_id, task.error());
  TELVO_CHECK(task->has_value(), "task exists");
  return success_response(request.request_id, production_task_answer(context, **task));
}

}  // namespace telvo::provider_host
