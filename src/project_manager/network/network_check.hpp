// The two network requests of the front end as the environment routes hand them over:
// `call_website_test` passes a website list to the probe unchanged, and `run_network_check`
// asks the probe for the play services of a route (the PICO page only for "pico_pcvr"; the
// region only when the preference is "auto") and puts the report together. The trace reader of
// the region is `parse_trace_region` (probe_rules.hpp).
//
// Both block their caller for the probe's call; any thread.
#pragma once

#include <string>
#include <vector>

#include "core/time.hpp"
#include "orchestrator/network_records.hpp"
#include "project_manager/network/network_probe.hpp"

namespace telvo::project_manager::network {

using orchestrator::NetworkIntent;
using orchestrator::NetworkReport;

std::vector<WebsiteObservation> call_website_test(NetworkProbe& probe, const std::vector<std::string>& websites);

// The target kinds of a route, in probe order.
std::vector<NetworkTarget> network_check_targets(orchestrator::NetworkRoute route);

NetworkReport run_network_check(NetworkProbe& probe, const core::Clock& clock, const NetworkIntent& intent);

}  // namespace telvo::project_manager::network
