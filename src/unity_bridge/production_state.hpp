// The production state of one process: the material environment, where recovery records go, the
// plan executor, and the running productions (each task id with its cancellation flag), which the
// production commands and their runs share with the task cancellation and the shutdown census;
// and where a run's completion event goes (the host's queue for the frame loop, behind
// queue_completion).
//
// Built on the start-up thread; `execute_plan` is read-only afterwards. Any thread may lock
// `running` (lock "running"; held only for an insert, an erase or a look) and queue a completion.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/sync.hpp"
#include "orchestrator/tasks/task_records.hpp"
#include "unity_bridge/material_environment.hpp"
#include "unity_bridge/material_execution.hpp"

namespace telvo::unity_bridge {

// Carries out a confirmed material plan in a project (environment, request, source folder,
// target project, artifacts folder, cancellation flag); never fails, failures are outcomes.
using MaterialPlanExecutor = std::function<MaterialExecutionOutcome(
    const MaterialEnvironment&, const MaterialExecutionRequest&, const std::filesystem::path&,
    const MaterialTargetProject&, const std::filesystem::path&, const MaterialCancelFlag&)>;

// Running productions by task id, each with its cancellation flag.
using RunningProductions = core::Guarded<std::map<std::string, MaterialCancelFlag>>;

struct ProductionState {
  explicit ProductionState(std::shared_ptr<const MaterialEnvironment> env) : environment(std::move(env)) {
    if (environment) records_dir = environment->records_dir;
  }
  virtual ~ProductionState() = default;
  ProductionState(const ProductionState&) = delete;
  ProductionState& operator=(const ProductionState&) = delete;

  // Hands a finished run's completion event to the frame loop; a queue that cannot take it ends
  // the process.
  virtual void queue_completion(orchestrator::TaskEvent event) = 0;

  std::shared_ptr<const MaterialEnvironment> environment;
  RunningProductions running{"running"};
  std::filesystem::path records_dir;  // <provider data>/records: where recovery records go
  MaterialPlanExecutor execute_plan;  // set at start-up
};

}  // namespace telvo::unity_bridge
