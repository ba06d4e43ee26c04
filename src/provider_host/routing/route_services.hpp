// The services a route family needs beyond the shared facilities, one struct per family, built
// by the host at start-up and handed to the family through RouteFacilities. None (a null
// pointer) when the family's part is not configured.
//
// Built on the start-up thread; the objects they point to carry their own locks.
#pragma once

#include <memory>

namespace telvo::provider_host {

class KelmProductionRoutes;

// "kelm.production.": the Kelm production routes; without them every method is answered
// "telvo.kelm_production.unavailable".
struct KelmProductionRouteServices {
  std::shared_ptr<KelmProductionRoutes> routes;
};

}  // namespace telvo::provider_host
