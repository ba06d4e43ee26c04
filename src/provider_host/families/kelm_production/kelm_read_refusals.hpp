// The refusals of the Kelm production read queries: the family's gate answer and the read
// workers' answer while they are full. The read pool answers a query with them when it does not
// run it to its answer.
//
// Pure builders; any thread.
#pragma once

#include <string_view>

#include "core/json_value.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

RouteError kelm_read_busy();
RouteError kelm_read_unavailable();
// The error response of kelm_read_unavailable with a request's ids: what each read of the
// family still queued is answered when the family cannot serve it.
json::Value kelm_unavailable_error_response(std::string_view request_id, std::string_view correlation_id);

}  // namespace telvo::provider_host
