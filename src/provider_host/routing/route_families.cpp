#include "provider_host/routing/route_families.hpp"

namespace telvo::provider_host {

#define TELVO_ROUTE_PART(name) Result<void, HostError> add_##name##_part(RoutePartContext& context);
#define TELVO_ROUTE_FAMILY(name) RouteModulePtr make_##name##_family(const RouteFacilities& facilities);
#define TELVO_UNBUILT_PREFIX(name, prefix)
#define TELVO_UNBUILT_METHODS(name, ...)
#include "provider_host/routing/route_families.def"

std::vector<RoutePart> route_parts() {
  return {
#define TELVO_ROUTE_PART(name) RoutePart{#name, &add_##name##_part},
#define TELVO_ROUTE_FAMILY(name)
#define TELVO_UNBUILT_PREFIX(name, prefix)
#define TELVO_UNBUILT_METHODS(name, ...)
#include "provider_host/routing/route_families.def"
  };
}

std::vector<RouteFamily> route_families() {
  return {
#define TELVO_ROUTE_PART(name)
#define TELVO_ROUTE_FAMILY(name) RouteFamily{#name, &make_##name##_family},
#define TELVO_UNBUILT_PREFIX(name, prefix) unbuilt_family(name, {prefix}, {}),
#define TELVO_UNBUILT_METHODS(name, ...) unbuilt_family(name, {}, {__VA_ARGS__}),
#include "provider_host/routing/route_families.def"
  };
}

}  // namespace telvo::provider_host
