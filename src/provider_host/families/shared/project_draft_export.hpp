// The project draft exporter of the job pipeline: present with the job stores and a project
// root (TELVO_PROJECT_ROOT), as the recipe family (provider_host/routing/serving_rules.hpp); the
// export route and the capability table ask the same one.
//
// Built on the start-up thread; the exporter itself may be used from any thread.
#pragma once

#include <memory>

#include "orchestrator/environment/project_draft_export.hpp"

namespace telvo::provider_host {

struct RouteFacilities;

// None without the job pipeline.
std::shared_ptr<orchestrator::ProjectDraftExporter> project_draft_exporter_of(const RouteFacilities& facilities);

}  // namespace telvo::provider_host
