// The deployment mutex: one environment deployment step at a time for the user, across
// processes. Taking it never waits; the guard releases it at the step's end.
//
// Any thread; the guard belongs to the step that took it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/named_mutex.hpp"

namespace telvo::project_manager {

inline constexpr std::string_view kDeploymentMutexName = "EnvironmentDeployment.v01";

// "telvo.deployment.busy" while held anywhere, "telvo.deployment.lock_unavailable" when its lock
// file cannot be opened or locked. `folder` empty: the named mutexes' runtime folder.
Result<platform::NamedMutexGuard, std::string> take_deployment_mutex(const std::filesystem::path& folder = {});

}  // namespace telvo::project_manager
