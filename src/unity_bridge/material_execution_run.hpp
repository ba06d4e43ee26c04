// One material execution as a task: a confirmed material plan carried out in a Unity project, or
// the project rolled back to the snapshot an earlier execution took, under the project mutation
// guard. The task is completed once (no intermediate states), its completion event handed to the
// production state (unity_bridge/production_state.hpp) for the frame loop, and only then is the
// guard given back; the task id leaves the running map last. A plan made for a project folder
// that does not exist creates the project before the guard, which takes the project's identity
// from its folder.
//
// run_material_execution is the whole body of the execution's own thread. It blocks (the plan
// execution runs the editor) and never fails to its caller: every failure becomes the task's
// outcome. A poisoned "running" lock, or a completion queue that cannot take the event, ends the
// process (core::fatal).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/json_record.hpp"
#include "orchestrator/build_record.hpp"
#include "project_manager/mutation_guard.hpp"
#include "unity_bridge/material_execution.hpp"
#include "unity_bridge/production_state.hpp"

namespace telvo::core {
class Clock;
}
namespace telvo::orchestrator {
class SqliteTaskStore;
}

namespace telvo::unity_bridge {

struct MaterialExecutionMode {
  // Carry out the confirmed plan (`production.confirmPlan`, and `production.recover` with
  // "continue").
  struct Execute {
    MaterialExecutionRequest request;
  };
  // Restore the snapshot an earlier execution took and record the recovery; `record` is that
  // execution's build record.
  struct Rollback {
    std::string snapshot_id;
    orchestrator::BuildRecordV01 record;
  };
  std::variant<Execute, Rollback> value;
};

struct MaterialExecutionJob {
  std::filesystem::path project_root;
  std::string provider_instance_id;  // owner of the project lease
  std::string task_id;               // the task this execution completes
  std::string correlation_id;        // carried by every error
  std::filesystem::path source_folder;
  std::filesystem::path artifact_output_root;
  std::string started_at;   // when the command was accepted
  std::string decision_id;  // empty when the request named none
  MaterialExecutionMode mode;
  std::shared_ptr<orchestrator::SqliteTaskStore> task_store;
  // Running map, completed events, records folder and the plan execution.
  std::shared_ptr<ProductionState> production_state;
  std::shared_ptr<const MaterialEnvironment> environment;
  MaterialCancelFlag cancel_flag;
  std::optional<project_manager::ProjectInspector> recovery_inspector;  // recovery decisions only
  bool recovery = false;
  std::shared_ptr<const core::Clock> clock;  // the system clock when null
};

void run_material_execution(MaterialExecutionJob job);

// {inspectionId, projectFingerprint, observedAt, leaseGeneration}
json::WriteResult serialize_project_inspection_evidence(const project_manager::ProjectInspectionEvidence& evidence);

}  // namespace telvo::unity_bridge
