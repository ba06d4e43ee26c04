// The route families of the host, in routing order (provider_host/routing/route_families.def),
// each with its factory. Start-up builds the route table from them (RouteTable::build).
//
// Any thread; the list is built on each call.
#pragma once

#include <vector>

#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

std::vector<RouteFamily> route_families();

}  // namespace telvo::provider_host
