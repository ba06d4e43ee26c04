// The scenario environment check: the software that a list of purposes needs, and whether the
// machine holds it, as the document "telvo.scenario-environment/v0.1". It only observes: nothing
// is installed, downloaded or started.
//
// Runs on the request's thread; shares only the deployment adapter.
#pragma once

#include <string>
#include <vector>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/deployment/deployment_planning.hpp"

namespace telvo::orchestrator {

// The union of the purposes' required component ids, each once, in byte order.
std::vector<std::string> required_software_for_purposes(const std::vector<DeploymentPurpose>& purposes);

// The check document, or a code: "telvo.deployment.invalid_intent" for an intent without
// purposes or with tools, the intent check's code, or the adapter's.
Result<json::Value, std::string> check_scenario_environment(const DeploymentService& service,
                                                            const DeploymentIntent& intent);

}  // namespace telvo::orchestrator
