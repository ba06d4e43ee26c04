#include "provider_host/routing/route_families.hpp"

namespace telvo::provider_host {

#define TELVO_ROUTE_PART(name) Result<void, HostError> add_##name##_part(RoutePartContext& context);
#define TELVO_ROUTE_FAMILY(name) RouteModulePtr make_##name##_family(const RouteFacilities& facilities);
#include "provider_host/routing/route_families.def"

std::vector<RoutePart> route_parts() {
  return {
#define TELVO_ROUTE_PART(name) RoutePart{#name, &add_##name##_part},
#define TELVO_ROUTE_FAMILY(name)
#include "provider_host/routing/route_families.def"
  };
}

std::vector<RouteFamily> route_families() {
  return {
#define TELVO_ROUTE_PART(name)
#define TELVO_ROUTE_FAMILY(name) RouteFamily{#name, &make_##name##_family},
#include "provider_host/routing/route_families.def"
  };
}

}  // namespace telvo::provider_host
