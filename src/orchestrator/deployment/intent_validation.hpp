// The one check of a DeploymentIntent that every path acting on it runs first: purposes and
// tools well formed, then the editor root a safe absolute Windows folder (drive letter, no
// reserved names, no characters Windows refuses). Looks at no file system.
//
// Pure function; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "orchestrator/deployment_records.hpp"

namespace telvo::orchestrator {

// None when valid, else "telvo.deployment.invalid_intent" (purposes and tools, checked first) or
// "telvo.deployment.invalid_location" (the editor root).
std::optional<std::string_view> validate_deployment_intent(const DeploymentIntent& intent);

}  // namespace telvo::orchestrator
