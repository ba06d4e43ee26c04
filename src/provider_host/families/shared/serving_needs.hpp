// Which needs of the serving rules (provider_host/routing/serving_rules.hpp) the configured parts
// meet: a need is met when the part that brings it is in the facilities. Kept beside the parts,
// since telling that a part is configured reads the part's own services.
//
// Pure; any thread once the facilities are built.
#pragma once

#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/serving_rules.hpp"

namespace telvo::provider_host {

// The needs the facilities' parts meet.
Needs needs_met(const RouteFacilities& facilities);

// Whether the facilities meet the rule's needs.
bool serves(const RouteFacilities& facilities, Serving serving);

}  // namespace telvo::provider_host
