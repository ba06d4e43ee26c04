// The usual duration of each kind of step, shown beside a running step: the median of the
// succeeded steps of the 30 newest runs, in whole seconds (halves rounded up). The map is cached
// with the names, sizes and write times of the run files it was computed from and reused while
// they stay the same; each run's samples are kept too, so a change reads only the runs whose file
// changed or that a save named (a rewrite may keep the size and, within the clock's tick, the
// write time).
//
// Threads: any thread; the computation (loading up to 30 runs) runs under the durations mutex.
#pragma once

#include <optional>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"

namespace telvo::orchestrator {

// The held durations lock; a poisoned one is the broken invariant "KELM durations poisoned".
Result<core::Guarded<std::optional<RunDurationsCache>>::Locked, core::AppErrorV1> lock_kelm_durations(
    KelmProductionService& service);
// Fails only on that broken invariant.
Result<UsualDurations, core::AppErrorV1> usual_step_durations(KelmProductionService& service);
// Under the held lock: the run was saved, so its samples are read again and the map recomputed.
void forget_run_durations(std::optional<RunDurationsCache>& cache, std::string_view run_id);

}  // namespace telvo::orchestrator
