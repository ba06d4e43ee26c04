// The snapshot and task routes: the fallback of the routing table. They serve task.get,
// task.list, task.startDemo and task.requestCancellation, and refuse every other method with
// "telvo.provider.unknown_method" (the snapshots, the editor check and the release handoff
// come with their own components). Also the task snapshot that every task answer carries.
//
// Runs on the frame loop's thread. A task store failure comes back as the error, which the
// dispatcher answers with its persistence mapping.
#pragma once

#include "core/json_value.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_host/dispatch.hpp"
#include "provider_host/dispatch_outcome.hpp"
#include "provider_host/route_services.hpp"

namespace telvo::provider_host {

orchestrator::StoreResult<DispatchOutcome> route_snapshot_method(TaskRouteServices& services, const RouteRequest& request);

// {contractVersion, taskId, revision, correlationId, state, cancellationRequested,
//  recoveryDisposition, updatedAt, [error], [result]}
json::Value build_task_snapshot_json(TaskRouteServices& services, const orchestrator::StoredTask& task);

// "demo-" + the first 12 hex digits of SHA-256(commandId).
std::string demo_task_id(std::string_view command_id);

}  // namespace telvo::provider_host
