// The scenario family: "environment.checkScenarioEnvironment" (the software a deployment intent
// needs, over the deployment service), "environment.listPlaySetups" and
// "environment.getScenarioSop" (fixed guidance in its 0.1 and 0.2 forms, no service needed).
// Checks `kind` "query" and a `params` object, then each method's parameters; the payload's other
// keys are not checked.
//
// Runs on the frame loop's thread; the scenario check asks the deployment adapter on it.
#pragma once

#include <memory>

#include "provider_host/routing/route_module.hpp"

namespace telvo::orchestrator {
struct DeploymentService;
}

namespace telvo::provider_host {

// The family over the facilities' deployment service (none without the environment service: the
// scenario check answers "unavailable" after the intent check).
RouteModulePtr make_scenario_family(const RouteFacilities& facilities);
// The family over a given deployment service (none: absent).
RouteModulePtr make_scenario_family_over(std::shared_ptr<const orchestrator::DeploymentService> deployment);

}  // namespace telvo::provider_host
