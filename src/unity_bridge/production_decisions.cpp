// The decisions of the production service (unity_bridge/production_service.hpp): everything the
// run needs is resolved and checked first (a refused decision writes nothing); the command is then
// accepted as a production task, entered in the running map with its cancellation flag, and
// carried out by run_material_execution on a thread of its own, which the answer does not wait for.
#include <atomic>
#include <filesystem>
#include <system_error>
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
#include "unity_bridge/intake_plan_records.hpp"
#include "unity_bridge/material_bridge_steps.hpp"
#include "unity_bridge/material_execution_run.hpp"
#include "unity_bridge/production_service.hpp"

namespace telvo::unity_bridge {

namespace {

namespace fs = std::filesystem;
using orchestrator::StoredTask;
using orchestrator::TaskState;

// The error a recovery that lost the race for its task leaves in its own task row.
constexpr std::string_view kNotRecoverable = "telvo.production.not_recoverable";
constexpr std::string_view kNotRecoverableKey = "errors.production.notRecoverable";

// What the checks resolve before anything is written.
struct ResolvedDecision {
  std::string decision;  // "execute", "continue" or "rollback"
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

// The task; `missing` when there is no such row.
ProductionResult<StoredTask> load_task(const ProductionContext& context, const std::string& task_id,
                                       ProductionRefusal missing) {
  TELVO_TRY(auto task, context.store->load_task(task_id));
  if (!task) return unexpected(missing);
  return std::move(*task);
}

// The build record named by a failed task; one that does not read allows no recovery.
ProductionResult<orchestrator::BuildRecordV01> read_record(const ProductionContext& context, const std::string& id) {
  auto record = orchestrator::read_build_record(context.state->records_dir, id);
  if (!record.has_value()) return unexpected(ProductionRefusal::not_recoverable);
  return std::move(record).value();
}

ProductionResult<ResolvedDecision> resolve_decision(const ProductionContext& context, const ProductionDecision& asked) {
  const bool recover = asked.recover;
  auto refuse = [](ProductionRefusal refusal) { return unexpected(refusal); };
  ResolvedDecision d;

  if (!recover) {
    d.decision = "execute";
  } else {
    d.decision = asked.decision;
    if (d.decision != "continue" && d.decision != "rollback") return refuse(ProductionRefusal::invalid_params);
  }
  if (recover && core::is_blank_text(asked.decision_id)) return refuse(ProductionRefusal::decision_id_required);
  d.observed_revision = asked.observed_revision;

  if (recover) {
    d.original_task_id = asked.task_id;
    if (d.original_task_id.empty()) return refuse(ProductionRefusal::invalid_params);
    TELVO_TRY(auto task, load_task(context, d.original_task_id, ProductionRefusal::task_not_found));
    if (task.state != TaskState::failed && task.state != TaskState::cancelled) {
      return refuse(ProductionRefusal::not_recoverable);
    }
    if (auto record_id = build_record_id_of(task)) {
      TELVO_TRY(auto record, read_record(context, *record_id));
      d.plan_id = record.plan_id;
    } else if (d.decision == "rollback") {
      return refuse(ProductionRefusal::not_recoverable);
    } else {
      d.plan_id = asked.plan_id;
    }
    if (d.plan_id.empty()) return refuse(ProductionRefusal::not_recoverable);
    d.risk_choice_text = "not_required";
  } else {
    d.plan_id = asked.plan_id;
    if (d.plan_id.empty()) return refuse(ProductionRefusal::invalid_params);
    d.risk_choice_text = asked.risk_choice;
    if (d.risk_choice_text.empty()) return refuse(ProductionRefusal::invalid_params);
    d.remember_for_session = asked.remember_for_session;
  }

  TELVO_TRY(auto plan_record, context.store->load_production_domain_record(d.plan_id));
  if (!plan_record || plan_record->kind != "plan") return refuse(ProductionRefusal::record_not_found);
  const orchestrator::ProductionDomainRecord& plan = *plan_record;
  d.plan_task_id = plan.task_id;
  const json::Value* bound_revision = plan.binding.is_object() ? plan.binding.get("revision") : nullptr;
  const std::uint64_t revision =
      bound_revision != nullptr && bound_revision->is_unsigned() ? bound_revision->as_unsigned() : 0;
  if ((!recover && !d.observed_revision) || (d.observed_revision && *d.observed_revision != revision)) {
    return refuse(ProductionRefusal::plan_mismatch);
  }

  TELVO_TRY(auto inspection,
            load_production_domain_document(context, text_or_empty(plan.binding, "inspectionId"), "inspection"));
  d.source_folder = text_or_empty(inspection.binding, "sourceFolder");
  d.project_root = text_or_empty(inspection.binding, "projectRoot");
  d.artifact_output_root = text_or_empty(inspection.binding, "artifactOutputRoot");

  if (d.decision == "rollback") {
    TELVO_TRY(auto task, load_task(context, d.original_task_id, ProductionRefusal::task_not_found));
    const std::optional<std::string> record_id = build_record_id_of(task);
    if (!record_id) return refuse(ProductionRefusal::not_recoverable);
    TELVO_TRY(auto record, read_record(context, *record_id));
    auto identity = project_manager::project_path_digest(core::path_from_utf8(d.project_root));
    if (!identity.has_value()) return refuse(ProductionRefusal::identity_invalid);
    if (!record.project_identity || *record.project_identity != *identity || !record.snapshot) {
      return refuse(ProductionRefusal::not_recoverable);
    }
    const std::string snapshot_id = record.snapshot->snapshot_id;
    // The id names a folder below the project: nothing else may reach outside it.
    if (!project_manager::validate_identifier(snapshot_id)) return refuse(ProductionRefusal::not_recoverable);
    std::error_code error;
    if (!fs::is_directory(
            core::path_from_utf8(d.project_root) / ".telvo" / "snapshots" / core::path_from_utf8(snapshot_id), error)) {
      return refuse(ProductionRefusal::not_recoverable);
    }
    d.mode.value = MaterialExecutionMode::Rollback{snapshot_id, std::move(record)};
    return d;
  }

  TELVO_TRY(auto plan_task, load_task(context, d.plan_task_id, ProductionRefusal::task_not_found));
  auto intake_plan = json::from_value<MaterialIntakePlanV01>(plan_task.result.value_or(json::Value()));
  if (!intake_plan.has_value()) return refuse(ProductionRefusal::plan_mismatch);
  orchestrator::RiskDecisionChoice choice{};
  if (!json::enum_from_name(d.risk_choice_text, choice)) return refuse(ProductionRefusal::invalid_params);
  if (d.decision == "continue") {
    TELVO_TRY(auto task, load_task(context, d.original_task_id, ProductionRefusal::not_recoverable));
    if (auto record_id = build_record_id_of(task)) {
      TELVO_TRY(auto record, read_record(context, *record_id));
      if (record.plan_id != intake_plan->plan_id || record.project_id != intake_plan->project_id) {
        return refuse(ProductionRefusal::not_recoverable);
      }
    }
  }
  d.mode.value = MaterialExecutionMode::Execute{
      MaterialExecutionRequest{std::move(intake_plan).value(), choice, asked.correlation_id}};
  return d;
}

json::Value decision_command(const ResolvedDecision& d, const ProductionDecision& asked) {
  json::Object command;
  command.insert("commandId", json::Value(asked.command_id));
  command.insert("planId", json::Value(d.plan_id));
  command.insert("planTaskId", json::Value(d.plan_task_id));
  command.insert("observedRevision", d.observed_revision ? json::Value(*d.observed_revision) : json::Value());
  command.insert("riskChoice", json::Value(d.risk_choice_text));
  command.insert("rememberForSession", json::Value(d.remember_for_session));
  command.insert("originalTaskId", json::Value(d.original_task_id));
  command.insert("decision", json::Value(d.decision));
  command.insert("decisionId", json::Value(asked.decision_id));
  return json::Value(std::move(command));
}

void start_run(const ProductionContext& context, const ProductionDecision& asked, const std::string& task_id,
               ResolvedDecision d) {
  MaterialCancelFlag flag = std::make_shared<std::atomic<bool>>(false);
  {
    auto running = context.state->running.lock_or_fatal();
    (*running)[task_id] = flag;
  }
  MaterialExecutionJob job;
  job.project_root = core::path_from_utf8(d.project_root);
  job.provider_instance_id = context.instance_id;
  job.task_id = task_id;
  job.correlation_id = asked.correlation_id;
  job.source_folder = core::path_from_utf8(d.source_folder);
  job.artifact_output_root = core::path_from_utf8(d.artifact_output_root);
  job.started_at = context.clock->now_timestamp();
  job.decision_id = asked.recover ? asked.decision_id : std::string();
  job.mode = std::move(d.mode);
  job.task_store = context.store;
  job.production_state = context.state;
  job.environment = context.state->environment;
  job.cancel_flag = std::move(flag);
  job.recovery = asked.recover;
  job.clock = context.clock;
  if (asked.recover && job.environment) {
    const auto* execute = std::get_if<MaterialExecutionMode::Execute>(&job.mode.value);
    std::string project_id = execute != nullptr
                                 ? execute->request.plan.project_id
                                 : std::get<MaterialExecutionMode::Rollback>(job.mode.value).record.project_id;
    job.recovery_inspector = [environment = job.environment, project_id = std::move(project_id),
                              correlation_id =
                                  asked.correlation_id](const project_manager::ProjectInspectRequest& inspect) {
      return run_material_bridge_step(*environment, MaterialTargetProject{project_id, inspect.project_root},
                                      correlation_id);
    };
  }
  try {
    std::thread(run_material_execution, std::move(job)).detach();
  } catch (const std::system_error&) {
    core::fatal("failed to spawn thread");
  }
}

}  // namespace

ProductionResult<StoredTask> handle_production_decision(const ProductionContext& context,
                                                        const ProductionDecision& asked) {
  TELVO_CHECK(context.state != nullptr, "production decisions without the production state");
  TELVO_TRY(ResolvedDecision d, resolve_decision(context, asked));

  // A failed task is recovered once: a later recover under another command id would run over
  // what the first one did (a roll-back after a successful continue restores over finished work).
  const std::string marker = recovery_marker_id(d.original_task_id);
  if (asked.recover) {
    TELVO_TRY(auto earlier, context.store->load_production_domain_record(marker));
    if (earlier && earlier->task_id != production_task_id(asked.command_id)) {
      return unexpected(ProductionRefusal::not_recoverable);
    }
  }

  const std::string_view method = asked.recover ? "production.recover" : "production.confirmPlan";
  TELVO_TRY(auto outcome, accept_production_command(context, method, asked.command_id, asked.correlation_id,
                                                    decision_command(d, asked)));
  if (auto* replayed = std::get_if<ReplayedCommand>(&outcome)) return std::move(replayed->task);
  const std::string task_id = std::get<AcceptedCommand>(outcome).task_id;

  if (asked.recover) {
    json::Object binding;
    binding.insert("decision", json::Value(d.decision));
    binding.insert("decisionId", json::Value(asked.decision_id));
    auto marked = context.store->insert_production_domain_record(
        marker, "inspection", task_id, json::to_compact_string(decision_command(d, asked)),
        json::to_compact_string(json::Value(std::move(binding))), context.clock->now_timestamp());
    if (!marked.has_value() || !*marked) {
      // Another recover took the task between the check and here: this one does not run.
      (void)update_production_task(
          context, task_id,
          orchestrator::TaskUpdate::Completed{
              core::new_app_error(std::string(kNotRecoverable), core::ErrorCategory::validation,
                                  std::string(kNotRecoverableKey), asked.correlation_id),
              std::nullopt, TaskState::failed});
      if (!marked.has_value()) return unexpected(std::move(marked).error());
      return unexpected(ProductionRefusal::not_recoverable);
    }
  }

  start_run(context, asked, task_id, std::move(d));
  TELVO_TRY(auto task, context.store->load_task(task_id));
  TELVO_CHECK(task.has_value(), "task exists");
  return std::move(*task);
}

}  // namespace telvo::unity_bridge
