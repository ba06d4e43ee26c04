#include "unity_bridge/material_execution_run.hpp"

#include <mutex>
#include <system_error>
#include <utility>

#include "core/app_error.hpp"
#include "core/fatal.hpp"
#include "core/fs.hpp"
#include "core/time.hpp"
#include "core/utf16.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "orchestrator/tasks/stored_task_update.hpp"
#include "project_manager/snapshots.hpp"
#include "unity_bridge/material_error_codes.hpp"

namespace telvo::unity_bridge {

namespace fs = std::filesystem;
using core::AppErrorV1;
using orchestrator::BuildRecordV01;
using orchestrator::TaskState;
using project_manager::ProjectContext;

namespace {

struct TaskOutcome {
  TaskState state = TaskState::failed;
  std::optional<AppErrorV1> error;
  std::optional<json::Object> result;
};

const core::Clock& clock_of(const MaterialExecutionJob& job) {
  static const core::SystemClock system_clock;
  return job.clock ? *job.clock : system_clock;
}

AppErrorV1 material_error(std::string code, std::string_view message_key, const std::string& correlation_id) {
  return core::new_app_error(std::move(code), core::ErrorCategory::external_failure, std::string(message_key),
                             correlation_id);
}

// Whole milliseconds since the epoch of the clock's current time; 0 before the epoch.
std::uint64_t millis_now(const core::Clock& clock) {
  const auto ms = core::parse_utc_timestamp_ms(clock.now_timestamp());
  return ms && *ms > 0 ? static_cast<std::uint64_t>(*ms) : 0;
}

TaskState task_state_of(MaterialTaskStatus status) {
  switch (status) {
    case MaterialTaskStatus::succeeded: return TaskState::succeeded;
    case MaterialTaskStatus::cancelled: return TaskState::cancelled;
    case MaterialTaskStatus::failed: return TaskState::failed;
  }
  core::fatal("material task status outside its values");
}

TaskOutcome plan_task_outcome(const MaterialExecutionJob& job, const MaterialExecutionOutcome& answer) {
  TaskOutcome outcome;
  outcome.state = task_state_of(answer.status);
  const MaterialTaskResult result{answer.plan_id,  answer.status,    answer.reason,
                                  answer.rollback, answer.record_id, answer.replayed};
  if (auto value = json::to_value(result); value.has_value() && value->is_object()) {
    outcome.result = std::move(value->as_object());
  }
  if (answer.status == MaterialTaskStatus::failed) {
    AppErrorV1 error = material_error(answer.reason.value_or(std::string(kMaterialFailed)),
                                      material_error_message_key(answer.reason), job.correlation_id);
    outcome.error = core::app_error_with_param(std::move(error), "planId", core::ParamValue(answer.plan_id));
  }
  return outcome;
}

TaskOutcome execute_plan(const MaterialExecutionJob& job, const MaterialExecutionMode::Execute& execute,
                         const ProjectContext& project) {
  const ProductionState& host = *job.production_state;
  TELVO_CHECK(job.environment != nullptr && static_cast<bool>(host.execute_plan),
              "material plan execution is not wired");
  return plan_task_outcome(job, host.execute_plan(*job.environment, execute.request, job.source_folder,
                                                  MaterialTargetProject{project.project_id, project.root},
                                                  job.artifact_output_root, job.cancel_flag));
}

// A plan made for a project folder that is still missing creates the project before the guard:
// the guard takes the project's identity from its folder, and the creation refuses a folder that
// exists. Answers the outcome of a creation that failed. Creations take turns, so that a second
// run for the same folder finds the project made rather than racing to make it.
std::optional<MaterialExecutionOutcome> create_missing_project(const MaterialExecutionJob& job,
                                                               const MaterialExecutionMode::Execute& execute,
                                                               const ProjectContext& project) {
  const MaterialIntakePlanV01& plan = execute.request.plan;
  if (!plan_creates_missing_project(plan, project.root)) return std::nullopt;
  static std::mutex creating;
  const std::lock_guard<std::mutex> turn(creating);
  if (!plan_creates_missing_project(plan, project.root)) return std::nullopt;
  TELVO_CHECK(job.environment != nullptr, "material plan execution is not wired");
  auto created =
      create_target_project(*job.environment, MaterialTargetProject{project.project_id, project.root}, job.cancel_flag);
  if (created.has_value()) return std::nullopt;
  MaterialExecutionOutcome failed;
  failed.plan_id = plan.plan_id;
  failed.correlation_id = execute.request.correlation_id;
  end_material_outcome(failed, std::move(created).error());
  return failed;
}

json::Object rollback_result(bool restored) {
  json::Object result;
  result.insert("recovered", json::Value("rollback"));
  result.insert("restored", json::Value(restored));
  return result;
}

BuildRecordV01 recovery_build_record(const MaterialExecutionJob& job, const MaterialExecutionMode::Rollback& rollback,
                                     std::uint64_t millis, std::string completed_at) {
  BuildRecordV01 record = rollback.record;
  record.record_id = rollback.record.record_id + "-recover-" + std::to_string(millis);
  record.task_id = job.task_id;
  record.correlation_id = job.correlation_id;
  record.status = orchestrator::BuildRecordStatus::recovered;
  record.started_at = job.started_at;
  record.completed_at = std::move(completed_at);
  record.recovered_from_record_id = rollback.record.record_id;
  record.recovery_decision_id = job.decision_id;
  record.snapshot = orchestrator::BuildSnapshotEvidenceV01{rollback.snapshot_id, true, true, true};
  record.bridge_jobs.clear();
  record.local_vpm.reset();
  record.validation.reset();
  record.result_code = std::string(kMaterialRecovered);
  return record;
}

TaskOutcome roll_back(const MaterialExecutionJob& job, const MaterialExecutionMode::Rollback& rollback,
                      const ProjectContext& project) {
  const core::Clock& clock = clock_of(job);
  auto restore_failed = [&](std::string detail) {
    TaskOutcome outcome;
    outcome.error =
        material_error(std::string(kMaterialRollbackFailed), "errors.material.executionFailed", job.correlation_id);
    outcome.result = rollback_result(false);
    outcome.result->insert("detail", json::Value(std::move(detail)));
    return outcome;
  };
  // The id names folders below the project: nothing else may reach outside it.
  if (auto valid = project_manager::validate_identifier(rollback.snapshot_id); !valid) {
    return restore_failed(valid.error().to_string());
  }

  const fs::path telvo = project.root / ".telvo";
  const fs::path snapshot_dir = telvo / "snapshots" / core::path_from_utf8(rollback.snapshot_id);
  const fs::path quarantine = telvo / "recovery" / core::path_from_utf8(rollback.snapshot_id);
  const std::uint64_t millis = millis_now(clock);
  std::error_code error;
  if (fs::symlink_status(quarantine, error).type() != fs::file_type::not_found && !error) {
    // A failed rename leaves the old quarantine in place; the restore then refuses.
    (void)core::move_aside(quarantine, ".superseded-" + std::to_string(millis));
  }

  if (auto restored = project_manager::restore_project_snapshot(project, rollback.snapshot_id, snapshot_dir);
      !restored) {
    return restore_failed(restored.error().to_string());
  }

  const BuildRecordV01 record = recovery_build_record(job, rollback, millis, clock.now_timestamp());
  TaskOutcome outcome;
  outcome.result = rollback_result(true);
  if (auto written = orchestrator::write_build_record(job.production_state->records_dir, record); !written) {
    outcome.error =
        material_error(std::string(kMaterialRecordFailed), "errors.material.recordFailed", job.correlation_id);
    outcome.result->insert("recordPersisted", json::Value(false));
    outcome.result->insert("detail", json::Value(written.error().to_string()));
    return outcome;
  }
  outcome.state = TaskState::succeeded;
  outcome.result->insert("snapshotId", json::Value(rollback.snapshot_id));
  outcome.result->insert("buildRecordId", json::Value(record.record_id));
  outcome.result->insert("recoveryDecisionId", json::Value(job.decision_id));
  return outcome;
}

void complete_and_queue(const MaterialExecutionJob& job, TaskOutcome outcome) {
  std::optional<json::Value> result;
  if (outcome.result) result = json::Value(std::move(*outcome.result));
  auto event = orchestrator::complete_stored_task(
      *job.task_store, clock_of(job), job.task_id,
      orchestrator::TaskUpdate::Completed{std::move(outcome.error), std::move(result), outcome.state});
  // A completion the store did not take leaves the task as it was; there is nothing to announce.
  if (!event.has_value() || !event->has_value()) return;
  job.production_state->queue_completion(std::move(**event));
}

// The plan or the roll-back, between taking the guard and giving it back after the completion.
void run_under_guard(const MaterialExecutionJob& job, const ProjectContext& project) {
  const auto* execute = std::get_if<MaterialExecutionMode::Execute>(&job.mode.value);
  const auto* rollback = std::get_if<MaterialExecutionMode::Rollback>(&job.mode.value);
  project_manager::GuardRequest request;
  request.task_store = job.task_store;
  request.project_root = job.project_root;
  request.provider_instance_id = job.provider_instance_id;
  request.task_id = job.task_id;
  request.correlation_id = job.correlation_id;
  request.recovery_inspector = job.recovery_inspector;
  request.recovery = job.recovery;
  request.clock = &clock_of(job);
  auto guard = project_manager::acquire_project_mutation_guard(request);

  if (!guard.has_value()) {
    TaskOutcome refused;
    refused.error = std::move(guard).error();
    complete_and_queue(job, std::move(refused));
  } else {
    TaskOutcome outcome =
        execute != nullptr ? execute_plan(job, *execute, project) : roll_back(job, *rollback, project);
    if (outcome.result && guard->inspection) {
      if (auto evidence = serialize_project_inspection_evidence(*guard->inspection); evidence.has_value()) {
        outcome.result->insert("projectInspection", std::move(evidence).value());
      }
    }
    complete_and_queue(job, std::move(outcome));
    project_manager::release_project_mutation_guard(std::move(guard).value());
  }
}

}  // namespace

json::WriteResult serialize_project_inspection_evidence(const project_manager::ProjectInspectionEvidence& evidence) {
  json::Object object;
  object.insert("inspectionId", json::Value(evidence.inspection_id));
  object.insert("projectFingerprint", json::Value(evidence.project_fingerprint));
  object.insert("observedAt", json::Value(evidence.observed_at));
  object.insert("leaseGeneration", json::Value(evidence.lease_generation));
  return json::WriteResult(std::move(object));
}

void run_material_execution(MaterialExecutionJob job) {
  TELVO_CHECK(job.task_store != nullptr && job.production_state != nullptr, "material execution without its host");
  const auto* execute = std::get_if<MaterialExecutionMode::Execute>(&job.mode.value);
  const auto* rollback = std::get_if<MaterialExecutionMode::Rollback>(&job.mode.value);
  const ProjectContext project{execute != nullptr ? execute->request.plan.project_id : rollback->record.project_id,
                               job.project_root};
  if (auto failed = execute != nullptr ? create_missing_project(job, *execute, project) : std::nullopt) {
    complete_and_queue(job, plan_task_outcome(job, *failed));
  } else {
    run_under_guard(job, project);
  }

  auto running = job.production_state->running.lock();
  if (!running.has_value()) core::fatal(running.error().message());
  (*running)->erase(job.task_id);
}

}  // namespace telvo::unity_bridge
