// The usual duration of each kind of step, shown beside a running step: the median of the
// succeeded steps of the 30 newest runs, in whole seconds (halves rounded up). The map is cached
// with the names, sizes and write times of the run files it was computed from, reused while they
// stay the same, and cleared by every save.
//
// Threads: any thread; the computation (loading up to 30 runs) runs under the durations mutex.
#pragma once

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"

namespace telvo::orchestrator {

// The held durations lock; a poisoned one is the broken invariant "KELM durations poisoned".
Result<core::Guarded<std::optional<RunDurationsCache>>::Locked, core::AppErrorV1> lock_kelm_durations(
    KelmProductionService& service);
// Fails only on that broken invariant.
Result<UsualDurations, core::AppErrorV1> usual_step_durations(KelmProductionService& service);

}  // namespace telvo::orchestrator
