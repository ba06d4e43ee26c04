// The production service: a source folder of materials taken into a Unity project. A source
// folder is inspected and kept as an inspection record; a material intake plan is made from it
// for one project and kept as two plan records (the id answered and the plan's own id); both are
// read back as documents; and the user's decision on a stored plan or on a failed material
// execution starts the execution on a thread of its own (unity_bridge/material_execution_run.hpp).
// Each command is accepted once per command id (unity_bridge/production_commands.hpp): a replay
// answers the stored task and does nothing more. Refusals and store failures are values
// (ProductionError); a refused decision writes nothing.
//
// Any thread. start_production_inspection and request_production_plan do their whole work before
// they return (hashing a source folder, fingerprinting a project: minutes, on a thread that may
// wait); handle_production_decision holds the "running" lock only for its insert and returns once
// the run has started. Implemented in production_service.cpp and production_decisions.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_value.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "unity_bridge/production_commands.hpp"

namespace telvo::unity_bridge {

// "production.startInspection": each text must be non-empty.
struct InspectionCommand {
  std::string command_id;
  std::string correlation_id;
  std::string source_folder;
  std::string project_root;
  std::string artifact_output_root;
  std::string project_id;
};

// The inspection's task as the work left it, and the new inspection's id; a replay has no id.
struct InspectionStarted {
  orchestrator::StoredTask task;
  std::optional<std::string> inspection_id;
};

ProductionResult<InspectionStarted> start_production_inspection(const ProductionContext& context,
                                                                const InspectionCommand& command);

// "production.requestPlan": the stored inspection's id and a MaterialEntryMode name.
struct PlanCommand {
  std::string command_id;
  std::string correlation_id;
  std::string inspection_id;
  std::string mode;
};

struct NewPlan {
  std::string plan_id;     // the id answered ("plan-..."), beside the plan's own id
  std::uint64_t revision;  // the plan task's revision once the plan is stored
};

// The plan's task as the work left it (its result is the plan), and the new plan; a replay has
// none.
struct PlanRequested {
  orchestrator::StoredTask task;
  std::optional<NewPlan> plan;
};

ProductionResult<PlanRequested> request_production_plan(const ProductionContext& context, const PlanCommand& command);

// A stored inspection or plan as the front end reads it: the id of the task that made it, that
// task's state ("unknown" when the row is gone), and the document (unity_bridge/
// production_documents.hpp) under the id it was asked by.
struct ProductionDocument {
  std::string task_id;
  std::string state;
  json::Value document;
};

// `kind` is "inspection" or "plan"; an empty id is invalid_params.
ProductionResult<ProductionDocument> read_production_document(const ProductionContext& context, std::string_view kind,
                                                              std::string_view domain_id);

// "production.confirmPlan" (`recover` false: the decision "execute") and "production.recover"
// (the decision "continue" or "rollback" on a task that ended failed or cancelled), as received.
struct ProductionDecision {
  std::string command_id;
  std::string correlation_id;
  bool recover = false;
  std::string decision;                            // recover: "continue" or "rollback"
  std::string decision_id;                         // recover: must not be blank
  std::optional<std::uint64_t> observed_revision;  // the plan revision the caller saw
  std::string task_id;                             // recover: the failed task
  std::string plan_id;                             // confirmPlan; recover "continue" of a task without a build record
  std::string risk_choice;                         // confirmPlan: a RiskDecisionChoice name
  bool remember_for_session = false;
};

// Checks the decision, accepts it as a production task, starts its run and answers the task as
// re-read after the start; a replay answers the stored task and starts nothing.
ProductionResult<orchestrator::StoredTask> handle_production_decision(const ProductionContext& context,
                                                                      const ProductionDecision& decision);

}  // namespace telvo::unity_bridge
