// The deployment mutex: one environment deployment step at a time in the user's logon, across
// processes. Taking it never waits; the guard releases it at the step's end. On Windows it is the
// named mutex "Local\TELVO.EnvironmentDeployment.v01"; a mutex belongs to the thread that took
// it, so a second attempt on the holding thread would take it again (a step never does that).
//
// Any thread; the guard belongs to the step that took it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/named_mutex.hpp"

namespace telvo::project_manager {

inline constexpr std::string_view kDeploymentMutexName = "Local\\TELVO.EnvironmentDeployment.v01";

// "telvo.deployment.busy" while held anywhere or found abandoned, "telvo.deployment.lock_unavailable"
// when the mutex (its lock file on Linux) cannot be created or opened. `folder` empty: the named
// mutexes' runtime folder (Linux). `name` other than the deployment's: tests that must not meet a
// deployment of the same logon.
Result<platform::NamedMutexGuard, std::string> take_deployment_mutex(const std::filesystem::path& folder = {},
                                                                     std::string_view name = kDeploymentMutexName);

}  // namespace telvo::project_manager
