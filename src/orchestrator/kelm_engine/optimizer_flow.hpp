// Switching the Avatar Optimizer on or off for an assembled line under a restore point and
// measuring it in Unity (`configure_run_optimizer`, the body of "kelm.production.setOptimizer"),
// with a record copy of the line for every successful change in the store's "records" folder;
// and the Unity part that the assembly and the version restore run inside steps of their own
// (`apply_optimizer_in_unity`).
//
// Threads: the task thread of the flow.
#pragma once

#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::orchestrator {

Result<void, core::AppErrorV1> configure_run_optimizer(KelmProductionService& service, std::string_view run_id,
                                                       bool enabled, const TaskHandle& task);
// Runs in the caller's running step; changes the run in memory only.
Result<void, core::AppErrorV1> apply_optimizer_in_unity(KelmProductionService& service, ProductionRun& run,
                                                        bool enabled, const TaskHandle& task);
// Writes the run document to <store>/records/<name>.json through "<name>.pending" (flushed);
// with `keep_existing` a record already there stays untouched.
Result<void, core::AppErrorV1> write_run_record_copy(KelmProductionService& service, const ProductionRun& run,
                                                     std::string_view name, bool keep_existing);

}  // namespace telvo::orchestrator
