// The task routes: the family of task.get, task.list, task.startDemo and
// task.requestCancellation, last in the routing order (the snapshots, the editor check and the
// release handoff come with their own families). Also the task snapshot that every task answer
// carries.
//
// Runs on the frame loop's thread. A task store failure is answered with the dispatcher's
// persistence mapping.
#pragma once

#include <string>
#include <string_view>

#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

RouteModulePtr make_task_family(const RouteFacilities& facilities);

// "demo-" + the first 12 hex digits of SHA-256(commandId).
std::string demo_task_id(std::string_view command_id);

}  // namespace telvo::provider_host
