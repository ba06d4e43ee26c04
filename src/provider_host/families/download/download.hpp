// The "download." family: "download.ingest" hands the download events the front end reports to
// the transfer service (acquisition/download_transfers/download_transfers.hpp), which stores them
// and journals their transfer tasks, and answers its tally with the wire's rejection codes;
// "download.retry" asks it whether a transfer task's download may be tried again and answers the
// queued intent.
//
// Runs on the frame loop's thread.
#pragma once

#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

RouteModulePtr make_download_family(const RouteFacilities& facilities);

}  // namespace telvo::provider_host
