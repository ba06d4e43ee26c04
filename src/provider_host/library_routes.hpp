// The "library." route family: checks each request's kind and the few parameters the family owns
// and hands it on: the product view and the removal commands to the library services, the three
// record commands to the library database, the imports to the warehouse import routes and every
// other name to the library download handler. Answers the handler's value itself (no envelope).
// Frame loop thread.
#pragma once

#include "core/json_value.hpp"

namespace telvo::provider_host {

struct AcquisitionService;
struct RouteRequest;

json::Value handle_library_request(const AcquisitionService& service, const RouteRequest& request);

}  // namespace telvo::provider_host
