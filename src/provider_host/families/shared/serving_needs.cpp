#include "provider_host/families/shared/serving_needs.hpp"

#include <iterator>

#include "provider_host/families/shared/download_intents.hpp"
#include "provider_host/families/shared/job_part.hpp"
#include "provider_host/families/shared/material_part.hpp"
#include "provider_host/families/shared/project_part.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"

namespace telvo::provider_host {

namespace {

// Each need, met when the part that brings it is in the facilities.
struct NeedCheck {
  Need need;
  bool (*met)(const RouteFacilities&);
};

constexpr NeedCheck kNeedChecks[] = {
    {Need::core, [](const RouteFacilities& f) { return f.library && f.store && f.clock && f.runtime_events; }},
    {Need::download_intents, [](const RouteFacilities& f) { return f.part<DownloadIntentRegistry>() != nullptr; }},
    {Need::job_stores, [](const RouteFacilities& f) { return f.part<JobStoreFolders>() != nullptr; }},
    {Need::project_commands, [](const RouteFacilities& f) { return f.part<ProjectService>() != nullptr; }},
    {Need::environment_tools, [](const RouteFacilities& f) { return f.runtimes.environment_tools != nullptr; }},
    {Need::warehouse,
     [](const RouteFacilities& f) {
       return f.part<WarehouseFacilities>() != nullptr && f.runtimes.acquisition != nullptr;
     }},
    {Need::editor, [](const RouteFacilities& f) { return material_environment_present(f); }},
    {Need::project_root,
     [](const RouteFacilities& f) {
       const auto runs = f.part<JobRunContext>();
       return runs != nullptr && !runs->project_root.empty();
     }},
    {Need::package_backend, [](const RouteFacilities& f) { return f.part<PackageBackend>() != nullptr; }},
};
static_assert(std::size(kNeedChecks) == kNeedCount, "one check per need");

}  // namespace

Needs needs_met(const RouteFacilities& facilities) {
  Needs met;
  for (const NeedCheck& check : kNeedChecks) {
    if (check.met(facilities)) met = met.with({check.need});
  }
  return met;
}

bool serves(const RouteFacilities& facilities, Serving serving) {
  return needs_met(facilities).covers(needs_of(serving));
}

}  // namespace telvo::provider_host
