#include "provider_host/families/shared/project_draft_export.hpp"

#include "provider_host/routing/route_facilities.hpp"

namespace telvo::provider_host {

std::shared_ptr<orchestrator::ProjectDraftExporter> project_draft_exporter_of(const RouteFacilities& f) {
  if (!f.job_stores || !f.job_runs || f.job_runs->project_root.empty() || !f.clock) return nullptr;
  return std::make_shared<orchestrator::UnityProjectDraftExporter>(f.clock);
}

}  // namespace telvo::provider_host
