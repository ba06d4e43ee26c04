// The terms part: with a warehouse, the terms service over the library database, its refresh
// tasks on the acquisition runtime (provider_host/families/shared/environment_services.hpp).
// Built on the start-up thread, in the order of the family list.
#include "provider_host/families/shared/environment_services.hpp"
#include "provider_host/routing/route_facilities.hpp"

namespace telvo::provider_host {

Result<void, HostError> add_terms_part(RoutePartContext& context) {
  RouteFacilities& f = context.facilities;
  if (!context.inputs.warehouse || !f.runtimes.acquisition) return {};
  f.parts.add<acquisition::TermsService>(build_terms_service(context.inputs.bdl_store, f.runtimes.acquisition,
                                                             f.clock, f.diagnostics));
  return {};
}

}  // namespace telvo::provider_host
