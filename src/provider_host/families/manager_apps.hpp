// The manager apps family: "environment.inspectManagerApps", a parameterless query (which
// applications that manage Unity projects are installed; needs the environment and tools
// service). It checks the payload first: `kind` "query", an empty `params` object (read by the
// binder), exact query keys, contract version, identity texts.
//
// Runs on the frame loop's thread and holds it while the scan works.
#pragma once

#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

RouteModulePtr make_manager_apps_family(const RouteFacilities& facilities);

}  // namespace telvo::provider_host
