// The approved-plan job run, the one service of the "job." route family: the body of the task
// it submits for "job.execute". It reads the approved plan and checks its status and hash, reads the
// stored recipe at the plan's revision, checks the editor against the recipe
// (job_environment.hpp), writes the plan into the project's bridge folder, runs
// "execute_production_job" through the bridge runner, reconciles the editor's receipt
// (job_receipts.hpp), lists the evidence of the plan's local resolution and stores the job build
// record once. The job document stores it reads and writes are orchestrator's
// (orchestrator/documents); the run sits here, beside the bridge runner it drives.
//
// submit_approved_plan_job_run may be called from any thread (the "job." family calls it on the
// frame loop's). The run is the body of the task it submits: it runs on that task's worker thread,
// step after step, without progress reports or cancellation (the bridge runner's budget bounds the
// editor run). It takes no lock of its own. The two digest helpers are pure; any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/documents/document_store.hpp"
#include "orchestrator/tasks/task_records.hpp"
#include "unity_bridge/job_run/job_environment.hpp"

namespace telvo::core {
class Clock;
}
namespace telvo::orchestrator {
class TaskRuntime;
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

// The command record of a run's task (the method that starts it), keyed by the plan id: the job's
// editor run ends with this process, and the record lets the next one close the task.
inline constexpr std::string_view kApprovedPlanJobCommandKind = "job.execute";

// {"buildId", "status", "jobsRecorded", "deviationsRecorded"} once the build record is stored
// (whatever the run's status), else the step's error.
Result<json::Value, core::AppErrorV1> execute_approved_plan_job(const JobRunInputs& inputs);

// Submits the run as a plain task under the inputs' correlation id, with its command record: the
// task ends with the run's result, or fails with its error. The receipt, or the runtime's refusal.
Result<orchestrator::CommandAcceptedV1, core::AppErrorV1> submit_approved_plan_job_run(
    orchestrator::TaskRuntime& runtime, JobRunInputs inputs);

// The digest of {"jobs": each planned job's "inputs" or null, "target": target.resolvedSource
// or null}.
std::string compute_local_resolution_digest(const json::Value& plan);

// The job input list of an approved plan, what its local resolution digest is computed over: one
// entry per job, in job order, a copy of the job's `inputs` member (exact name) when the job is
// an object holding one, otherwise null.
std::vector<json::Value> collect_job_inputs(const json::Array& jobs);

}  // namespace telvo::unity_bridge
