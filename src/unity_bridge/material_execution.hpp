// Carrying out an approved material intake plan in a target project: the source and the
// project's files proved unchanged since the plan, a safety snapshot, the project created when
// the plan asks, the packages imported (directly or as a local VPM package), the expected assets
// validated, the snapshot restored after a failure or cancellation, and one build record per
// attempt.
//
// Blocking (runs the editor several times); a task worker thread holding the mutation guard.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "unity_bridge/bridge_records.hpp"
#include "unity_bridge/bridge_runner.hpp"
#include "unity_bridge/intake_plan_records.hpp"
#include "unity_bridge/material_failure.hpp"
#include "unity_bridge/staging_projects.hpp"

namespace telvo::unity_bridge {

struct MaterialEnvironment;

struct MaterialExecutionRequest {
  MaterialIntakePlanV01 plan;
  orchestrator::RiskDecisionChoice risk_choice = orchestrator::RiskDecisionChoice::not_required;
  std::string correlation_id;  // also the task id and the staging token
};

struct MaterialExecutionOutcome {
  std::string plan_id;
  std::string correlation_id;
  std::vector<MaterialIntakeStepKind> completed_steps;
  std::optional<std::string> reason;
  std::optional<std::string> record_id;
  bool replayed = false;
  MaterialTaskStatus status = MaterialTaskStatus::succeeded;
  MaterialRollback rollback = MaterialRollback::not_needed;
};

// Ends the outcome with the failure: cancelled or failed, by the failure's outcome.
void end_material_outcome(MaterialExecutionOutcome& out, MaterialFailure failure);

// True when the plan was made for a project folder that did not exist and still does not: the
// project is then created before anything else is written there, since its creation refuses an
// existing folder and the mutation guard and the snapshot both write below the root.
bool plan_creates_missing_project(const MaterialIntakePlanV01& plan, const std::filesystem::path& project_root);

// Creates the target project from the package backend's default template in the root's parent
// folder and resolves its declared dependencies offline. Failures are provision failures (or
// the cancellation, looked at once the project exists).
Result<void, MaterialFailure> create_target_project(const MaterialEnvironment& environment,
                                                    const MaterialTargetProject& project,
                                                    const MaterialCancelFlag& cancel);

MaterialExecutionOutcome execute_material_plan(const MaterialEnvironment& environment,
                                               const MaterialExecutionRequest& request,
                                               const std::filesystem::path& source_folder,
                                               const MaterialTargetProject& project,
                                               const std::filesystem::path& artifacts_folder,
                                               const MaterialCancelFlag& cancel, EditorPackageFileList base_files);

}  // namespace telvo::unity_bridge
