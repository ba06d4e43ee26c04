#include "provider_host/routing/serving_rules.hpp"

#include "provider_host/families/download/download_intents.hpp"
#include "provider_host/families/shared/job_part.hpp"
#include "provider_host/families/shared/material_part.hpp"
#include "provider_host/families/shared/project_part.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/routing/route_facilities.hpp"

namespace telvo::provider_host {

namespace {

constexpr bool rules_in_order() {
  for (std::size_t i = 0; i < std::size(kServingRules); ++i) {
    if (static_cast<std::size_t>(kServingRules[i].serving) != i) return false;
  }
  return std::size(kServingRules) == static_cast<std::size_t>(Serving::environment) + 1;
}
static_assert(rules_in_order(), "one rule per Serving, in its order");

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

Needs needs_of(Serving serving) { return kServingRules[static_cast<std::size_t>(serving)].needs; }

std::optional<Serving> serving_of(std::string_view method) {
  std::optional<Serving> found;
  std::size_t longest = 0;
  for (const ServedName& served : kServedNames) {
    if (served.name.ends_with('.')) {
      if (method.starts_with(served.name) && served.name.size() > longest) {
        found = served.serving;
        longest = served.name.size();
      }
    } else if (method == served.name) {
      return served.serving;
    }
  }
  return found;
}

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
