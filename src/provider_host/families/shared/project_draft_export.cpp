#include "provider_host/families/shared/project_draft_export.hpp"

#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/routing/route_facilities.hpp"

namespace telvo::provider_host {

std::shared_ptr<orchestrator::ProjectDraftExporter> project_draft_exporter_of(const RouteFacilities& f) {
  if (!serves(f, Serving::recipe) || !f.clock) return nullptr;
  return std::make_shared<orchestrator::UnityProjectDraftExporter>(f.clock);
}

}  // namespace telvo::provider_host
