// Applying a reviewed lighting plan (`apply_lighting_plan`, the body of
// "kelm.production.applyLighting"): the plan is recomputed and must still have the reviewed
// digest, the named materials must be entries of it, and the project must be unchanged; then the
// lighting steps protect the project with a snapshot and a version of the line, write the limits,
// let Unity recheck the project and verify the files. When the steps fail after the snapshot, the
// project and the inspection state are put back and the version is dropped (kept when the restore
// failed). Also the gate of the release operations (`load_release_ready_run`).
//
// Threads: the apply on its task thread; the gate on the caller's.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/lighting_records.hpp"
#include "orchestrator/kelm_production/production_access.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

class KelmProductionService;
class TaskHandle;
struct FlowProtection;

// The three steps "snapshot", "lighting" and "inspect" (the last left running). The snapshot's and
// the version's ids are handed back in `protection` as soon as they exist; on success the run's
// phase becomes `phase` and its confirmed digest is cleared.
Result<void, core::AppErrorV1> lighting_apply_steps(KelmProductionService& service, ProductionRun& run,
                                                    const TaskHandle& task, FlowProtection& protection,
                                                    std::span<const LightingEntry> entries, std::string_view phase);

Result<void, core::AppErrorV1> apply_lighting_plan(KelmProductionService& service, std::string_view run_id,
                                                   std::string_view plan_digest,
                                                   std::span<const std::string> materials, const TaskHandle& task);

// An assembled line with an Avatar identity ("result_not_ready", "result_invalid").
Result<ProductionRun, core::AppErrorV1> load_release_ready_run(KelmProductionAccess& access, std::string_view run_id);

}  // namespace telvo::orchestrator
