// The parts of the host in building order and its route families in routing order
// (provider_host/routing/route_families.def), each with its factory. Start-up adds the parts'
// services to the facilities, then builds the route table from the families (RouteTable::build).
//
// Any thread; the lists are built on each call.
#pragma once

#include <string>
#include <vector>

#include "core/result.hpp"
#include "provider_host/protocol/host_error.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

struct RoutePart {
  std::string name;
  // Adds the part's services when its part is configured (nothing otherwise); an error ends
  // start-up.
  Result<void, HostError> (*add)(RoutePartContext& context);
};

std::vector<RoutePart> route_parts();
std::vector<RouteFamily> route_families();

}  // namespace telvo::provider_host
