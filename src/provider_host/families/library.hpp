// The "library." route family: checks each request's kind and the few parameters the family owns
// and hands it on: the product view and the removal commands to the library services, the three
// record commands to the library database, the imports to the warehouse import routes, and the
// download requests and every other name to the library download handler. Each method is bound to
// its own handler, which hands the service the method's value (the service never reads the name).
// Answers the handler's value itself (no envelope).
// Frame loop thread.
#pragma once

#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

RouteModulePtr make_library_family(const RouteFacilities& facilities);

}  // namespace telvo::provider_host
