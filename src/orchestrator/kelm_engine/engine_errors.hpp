// The two errors of the production engine that are not Kelm production errors: the task's
// cancellation as the engine reports it, and a broken internal invariant (a poisoned mutex, a
// Unity step without a recorded step), which ends the operation that meets it.
//
// Pure functions; any thread.
#pragma once

#include <string>

#include "core/app_error.hpp"

namespace telvo::orchestrator {

// "telvo.task.cancelled", category cancelled, "errors.task.cancelled", correlation id
// "kelm-production", recoverable.
core::AppErrorV1 kelm_task_cancelled_error();

// "telvo.kelm_production.invariant_broken", category internal, with the message (for example
// "KELM progress poisoned") as its detail.
core::AppErrorV1 kelm_invariant_error(std::string message);

}  // namespace telvo::orchestrator
