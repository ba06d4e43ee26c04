// The capability table of `application.getSnapshot`: the 78 operation ids in their fixed order,
// each "available" or "unavailable" from the services the host built at start-up and from a few
// yes/no questions asked of them again on every build (the dependency-query executor, the
// project-draft exporter, the package backend's flags). The three deployment-side entries carry
// a reason record while they are unavailable.
//
// Built anew per request on the frame loop's thread; keeps no state, does no input or output.
#pragma once

#include <functional>
#include <string_view>

#include "core/json_value.hpp"

namespace telvo::acquisition {
class DependencyQueries;
}
namespace telvo::project_manager {
class PackageBackend;
}

namespace telvo::provider_host {

struct RouteFacilities;

// The service set the table reads. A pointer or function that is empty is an absent part.
struct CapabilityServices {
  bool kelm_production = false;
  bool production = false;        // the production service (`production.` methods)
  bool download_intents = false;  // the queue through which files are asked of the front end
  bool acquisition = false;       // the acquisition, library and warehouse service
  const acquisition::DependencyQueries* dependency_queries = nullptr;  // with the acquisition service
  bool job_store = false;                         // the job stores (job_stores_available)
  bool job_runs = false;                          // runs through the editor bridge (job_runs_available)
  std::function<bool()> project_draft_available;  // the job store's draft exporter, if any
  bool project = false;
  bool environment_tools = false;
  const project_manager::PackageBackend* package_backend = nullptr;
};

// The service set of the host's route facilities.
CapabilityServices capability_services_of(const RouteFacilities& facilities);

// The 78 entries in table order; never fails. Equal inputs give equal arrays.
json::Value build_capability_table(const CapabilityServices& services);

// One deployment-side entry: available without a reason while the environment and tools service
// is present, otherwise unavailable with the "telvo.deployment.unavailable" reason record.
json::Value deployment_capability_entry(bool environment_tools_present, std::string_view operation_id);

}  // namespace telvo::provider_host
