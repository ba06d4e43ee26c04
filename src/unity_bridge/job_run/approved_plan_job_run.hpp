// The approved-plan job run, the one service of the "job." route family: the body of the task
// "job.execute" submits. It reads the approved plan and checks its status and hash, reads the
// stored recipe at the plan's revision, checks the editor against the recipe
// (job_environment.hpp), writes the plan into the project's bridge folder, runs
// "execute_production_job" through the bridge runner, reconciles the editor's receipt
// (job_receipts.hpp), lists the evidence of the plan's local resolution and stores the job build
// record once. The job document stores it reads and writes are orchestrator's
// (orchestrator/documents); the run sits here, beside the bridge runner it drives.
//
// Runs on the task's worker thread, step after step, without progress reports or cancellation
// (the bridge runner's budget bounds the editor run). It takes no lock of its own. The two digest
// helpers are pure; any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/documents/document_store.hpp"
#include "unity_bridge/job_run/job_environment.hpp"

namespace telvo::core {
class Clock;
}

namespace telvo::unity_bridge {

class BridgeRunner;

// What a job run captures when its task is submitted.
struct JobRunInputs {
  JobEditorSelection editor_selection;
  std::filesystem::path project_root;
  std::string plan_id;
  std::string correlation_id;
  orchestrator::JobDocumentStore recipes, plans, records, evidence;
  std::shared_ptr<BridgeRunner> bridge_runner;
  std::shared_ptr<const core::Clock> clock;  // the system clock when null
};

// {"buildId", "status", "jobsRecorded", "deviationsRecorded"} once the build record is stored
// (whatever the run's status), else the step's error.
Result<json::Value, core::AppErrorV1> execute_approved_plan_job(const JobRunInputs& inputs);

// The digest of {"jobs": each planned job's "inputs" or null, "target": target.resolvedSource
// or null}.
std::string compute_local_resolution_digest(const json::Value& plan);

// The job input list of an approved plan, what its local resolution digest is computed over: one
// entry per job, in job order, a copy of the job's `inputs` member (exact name) when the job is
// an object holding one, otherwise null.
std::vector<json::Value> collect_job_inputs(const json::Array& jobs);

}  // namespace telvo::unity_bridge
