// The refusals of the Kelm production read queries: the family's gate answer and the read
// workers' answer while they are full. The read pool answers a query with them when it does not
// run it to its answer.
//
// Pure builders; any thread.
#pragma once

#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

RouteError kelm_read_busy();
RouteError kelm_read_unavailable();

}  // namespace telvo::provider_host
