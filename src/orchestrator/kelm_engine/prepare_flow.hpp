// Preparing and inspecting a line: the task bodies that create the managed work project, import
// the chosen materials and inspect the result in Unity (`prepare_production_run`), inspect a
// prepared line again (`reinspect_run`) and open an assembled line in the interactive editor
// (`open_run_in_unity`); the inspection itself (`inspect_run_in_unity`), which other flows run
// inside a step of their own; and the two guards that Unity-changing flows run first.
//
// Threads: the task thread of the flow; the router admits one piece of work per line at a time.
#pragma once

#include <string_view>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::orchestrator {

Result<void, core::AppErrorV1> prepare_production_run(KelmProductionService& service, std::string_view run_id,
                                                      const TaskHandle& task);
// Runs in a step its caller began; changes the run in memory only (the caller saves it).
Result<void, core::AppErrorV1> inspect_run_in_unity(KelmProductionService& service, ProductionRun& run,
                                                    const TaskHandle& task);
Result<void, core::AppErrorV1> reinspect_run(KelmProductionService& service, std::string_view run_id,
                                             const TaskHandle& task);
// The work project still has the recorded fingerprint (which is refreshed), or "project_drift".
Result<void, core::AppErrorV1> require_project_unchanged(KelmProductionService& service, ProductionRun& run);
Result<void, core::AppErrorV1> require_run_project_closed(KelmProductionService& service, std::string_view run_id);
Result<json::Value, core::AppErrorV1> open_run_in_unity(KelmProductionService& service, std::string_view run_id,
                                                        const TaskHandle& task);

// A task's cancellation as seen after Unity work ("telvo.task.cancelled", "kelm-production").
Result<void, core::AppErrorV1> require_not_cancelled(const TaskHandle& task);
// Raises the run's revision by one, or "revision_invalid" "Run revision exhausted." at its maximum.
Result<void, core::AppErrorV1> raise_run_revision(ProductionRun& run);
// Fingerprints the work project under the "fingerprint" progress stage into projectFingerprint.
Result<void, core::AppErrorV1> refresh_project_fingerprint(KelmProductionService& service, ProductionRun& run,
                                                           const TaskHandle& task);

}  // namespace telvo::orchestrator
