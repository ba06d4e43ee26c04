// The "production." route family (see production.cpp for what it answers).
#pragma once

#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

RouteModulePtr make_production_family(const RouteFacilities& facilities);

}  // namespace telvo::provider_host
