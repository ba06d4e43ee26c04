// The snapshot family: `application.getSnapshot` (the application revision and the capability
// table), `environment.getSnapshot` (the environment detection's check items), `overlay.getSnapshot`
// (task, download and production cards) and the editor check `environment.verifyEditor`. The task
// queries and commands stay with the task family; any name neither family registers is "unknown
// method" (exact, case-sensitive comparison).
//
// Runs on the frame loop's thread; the environment read and the editor check hold it until they
// return. Keeps no state between requests. A task store failure is answered with the
// dispatcher's persistence mapping.
#pragma once

#include "core/json_value.hpp"
#include "orchestrator/environment/editor_verification.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

RouteModulePtr make_snapshot_family(const RouteFacilities& facilities);

// The value of `environment.verifyEditor` for a verification or a refusal.
json::Value editor_verification_json(const Result<orchestrator::EditorVerification, orchestrator::EditorVerifyError>& outcome);

}  // namespace telvo::provider_host
