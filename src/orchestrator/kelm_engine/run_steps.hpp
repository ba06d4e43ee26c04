// The steps of a production flow and its one outcome. Each piece of work begins a named step
// (the running step before it is closed as succeeded, the new one appended, the run saved, a task
// progress event published); the flow ends with exactly one `record_run_outcome`, which closes the
// running step and sets the run's phase and error for a failure. Around fingerprinting the engine
// reports the stage "fingerprint" itself (`report_unity_progress`); `read_run_progress` is the
// progress view of the run's reply, with elapsed and usual seconds.
//
// Threads: the flow's task thread, except `read_run_progress` (the query's thread).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::orchestrator {

// Refuses a cancelled task with the task-cancelled error and changes nothing; otherwise closes a
// running last step as succeeded, appends the running step, saves and publishes it.
Result<void, core::AppErrorV1> begin_run_step(KelmProductionService& service, ProductionRun& run,
                                              const TaskHandle& task, std::string_view key, std::string_view name);
// Records the flow's outcome and saves the run: the outcome itself, or the save's error.
Result<void, core::AppErrorV1> record_run_outcome(KelmProductionService& service, ProductionRun& run,
                                                  Result<void, core::AppErrorV1> outcome);
// A last step in state "running" gets `state` and its end time; anything else is left alone.
void end_running_step(std::vector<ProductionStep>& steps, std::string_view state, const core::Clock& clock);
// The error's code, then " — " and its text parameters "key: value" in key order joined by "; ".
std::string failure_detail_text(const core::AppErrorV1& error);

// Removes the run's progress entry when released (a poisoned table is left alone).
class UnityProgressGuard {
 public:
  UnityProgressGuard(KelmProductionService& service, std::string run_id);
  UnityProgressGuard(UnityProgressGuard&& other) noexcept;
  UnityProgressGuard& operator=(UnityProgressGuard&&) = delete;
  ~UnityProgressGuard();

 private:
  KelmProductionService* service_;
  std::string run_id_;
};

// The stage "fingerprint" as the run's progress, published for a running last step.
Result<UnityProgressGuard, core::AppErrorV1> report_unity_progress(KelmProductionService& service,
                                                                   const ProductionRun& run, const TaskHandle& task);
// The running step's view {step, name, startedAt, elapsedSeconds, usualSeconds[, unity]}, or none.
Result<std::optional<json::Value>, core::AppErrorV1> read_run_progress(KelmProductionService& service,
                                                                       const ProductionRun& run);

}  // namespace telvo::orchestrator
