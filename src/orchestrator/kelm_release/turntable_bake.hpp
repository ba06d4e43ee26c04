// The turntable bake of an assembled line (`bake_turntable`, the body of
// "kelm.production.bakeTurntable") and its readiness check (`require_turntable_bake_ready`, also
// run by the route before it queues a bake on an idle lane). The bake runs the editor package's
// turntable in batch-mode Unity, checks the reported frames, records them as the line's turntable
// and, whatever the outcome, removes every other bake folder and closes its run step.
//
// Threads: the bake on its task thread; the readiness check on the caller's.
#pragma once

#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::orchestrator {

// load_release_ready_run's refusals; project_open while Unity holds the project; project_drift
// when the project changed since its last check.
Result<void, core::AppErrorV1> require_turntable_bake_ready(KelmProductionService& service, std::string_view run_id);

Result<void, core::AppErrorV1> bake_turntable(KelmProductionService& service, std::string_view run_id,
                                              const TaskHandle& task);

}  // namespace telvo::orchestrator
