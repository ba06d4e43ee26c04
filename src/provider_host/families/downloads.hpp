// The "downloads." family: "downloads.listCompleted", every download whose stored events show a
// completed transfer, with the warehouse items that adopted it. Reads the library database and
// answers at once; unavailable without a warehouse. Runs on the frame loop's thread.
#pragma once

#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

RouteModulePtr make_downloads_family(const RouteFacilities& facilities);

}  // namespace telvo::provider_host
