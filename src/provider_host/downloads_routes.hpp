// The "downloads." family: "downloads.listCompleted", every download whose stored events show a
// completed transfer, with the warehouse items that adopted it. Reads the library database and
// answers at once. Runs on the frame loop's thread.
#pragma once

#include "core/json_value.hpp"

namespace telvo::provider_host {

struct AcquisitionService;
struct RouteRequest;

// Every method beginning "downloads."; unavailable without a warehouse.
json::Value handle_downloads_request(const AcquisitionService& service, const RouteRequest& request);

}  // namespace telvo::provider_host
