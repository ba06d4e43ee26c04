// The task bodies of the Kelm production commands on the Unity lane: the operation of the
// command with the inputs its handler checked, and its outcome as the task's (KelmCommandResult
// {schemaVersion, operation "kelm.production", runId} for the commands without a value of their
// own; no value when the task's cancellation was asked for, except for open and closeEditor,
// whose values are kept).
//
// Threads: the task's worker thread, once the lane admitted it; no lock of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json_value.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "provider_host/families/kelm_production/installed_methods.hpp"

namespace telvo::provider_host {

class KelmProductionRoutes;

// What a lane command's task does: one operation over the service and the installed methods.
using KelmLaneWork = std::function<KelmDoneResult(orchestrator::KelmProductionService& service,
                                                  const KelmInstalledMethods& installed, const orchestrator::TaskHandle& task)>;
// The same for open and closeEditor, whose values are the task's.
using KelmLaneValueWork =
    std::function<KelmValueResult(orchestrator::KelmProductionService& service, const orchestrator::TaskHandle& task)>;

// The task body of a lane command: holds the routes (and so the service) for the whole run and
// does `work`; its error is the task's; on success kelm_command_result, or no value when the
// task's cancellation was asked for by then.
orchestrator::TaskBody kelm_lane_task(std::shared_ptr<KelmProductionRoutes> routes, std::string run_id,
                                      KelmLaneWork work);
// The task body of open and closeEditor: the work's value is the task's, kept when the task's
// cancellation was asked for.
orchestrator::TaskBody kelm_lane_value_task(std::shared_ptr<KelmProductionRoutes> routes, KelmLaneValueWork work);

// {schemaVersion "0.1", operation "kelm.production", runId}.
json::Value kelm_command_result(std::string_view run_id);

}  // namespace telvo::provider_host
