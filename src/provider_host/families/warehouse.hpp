// The "warehouse." route family: listing and inspecting warehouse entries, their artifact
// modes, and the routes that start warehouse tasks (imports, adoption of downloads, VPM
// generation, deletion of originals) and answer with the task's receipt. Frame loop thread.
#pragma once

#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

RouteModulePtr make_warehouse_family(const RouteFacilities& facilities);

}  // namespace telvo::provider_host
