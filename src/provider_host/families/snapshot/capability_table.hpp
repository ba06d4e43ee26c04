// The capability table of `application.getSnapshot`: the 78 operation ids in their fixed order,
// each "available" or "unavailable" by the rule of the routes that serve it
// (provider_host/routing/serving_rules.hpp) over the needs the host's configuration meets, and
// by a few yes/no questions asked of its services again on every build (the dependency-query
// executor, the project-draft exporter, the package backend's flags). The three deployment-side
// entries carry a reason record while they are unavailable.
//
// Built anew per request on the frame loop's thread; keeps no state, does no input or output.
#pragma once

#include <functional>
#include <string_view>

#include "core/json_value.hpp"
#include "provider_host/routing/serving_rules.hpp"

namespace telvo::acquisition {
class DependencyQueries;
}
namespace telvo::project_manager {
class PackageBackend;
}

namespace telvo::provider_host {

struct RouteFacilities;

// What the table reads: the needs the host meets and the services it asks its questions of. A
// pointer or function that is empty is an absent service.
struct CapabilityServices {
  Needs met;
  const acquisition::DependencyQueries* dependency_queries = nullptr;  // with a warehouse
  std::function<bool()> project_draft_available;                      // the job pipeline's draft exporter
  const project_manager::PackageBackend* package_backend = nullptr;
};

// The service set of the host's route facilities.
CapabilityServices capability_services_of(const RouteFacilities& facilities);

// The 78 entries in table order; never fails. Equal inputs give equal arrays.
json::Value build_capability_table(const CapabilityServices& services);

// One deployment-side entry: available without a reason while the environment and tools service
// is served, otherwise unavailable with the "telvo.deployment.unavailable" reason record.
json::Value deployment_capability_entry(bool environment_tools_served, std::string_view operation_id);

}  // namespace telvo::provider_host
