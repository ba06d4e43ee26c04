#include "provider_host/routing/route_families.hpp"

namespace telvo::provider_host {

#define TELVO_ROUTE_FAMILY(name) RouteModulePtr make_##name##_family(const RouteFacilities& facilities);
#define TELVO_UNBUILT_PREFIX(name, prefix)
#define TELVO_UNBUILT_METHODS(name, ...)
#include "provider_host/routing/route_families.def"
#undef TELVO_ROUTE_FAMILY
#undef TELVO_UNBUILT_PREFIX
#undef TELVO_UNBUILT_METHODS

std::vector<RouteFamily> route_families() {
  return {
#define TELVO_ROUTE_FAMILY(name) RouteFamily{#name, &make_##name##_family},
#define TELVO_UNBUILT_PREFIX(name, prefix) unbuilt_family(name, {prefix}, {}),
#define TELVO_UNBUILT_METHODS(name, ...) unbuilt_family(name, {}, {__VA_ARGS__}),
#include "provider_host/routing/route_families.def"
#undef TELVO_ROUTE_FAMILY
#undef TELVO_UNBUILT_PREFIX
#undef TELVO_UNBUILT_METHODS
  };
}

}  // namespace telvo::provider_host
