// Whether the three applications that manage Unity projects are installed: Unity Hub (from the
// play software detection), the VRChat Creator Companion and ALCOM (their per-user and program
// folders, then their App Paths and uninstall entries in the registry, for each executable name).
// One `ManagerApps` snapshot with the three entries in the order "unity_hub", "vcc", "alcom".
//
// Reads only; never fails. Any thread.
#pragma once

#include "core/time.hpp"
#include "orchestrator/environment/environment_probe.hpp"
#include "orchestrator/tool_snapshots.hpp"
#include "platform/environment.hpp"

namespace telvo::orchestrator {

// The candidate executables of "vcc" or "alcom", in search order.
std::vector<std::string> manager_app_candidates(const EnvironmentProbe& probe, const platform::EnvLookup& env,
                                                std::string_view component);

ManagerApps inspect_manager_apps(const EnvironmentProbe& probe, const platform::EnvLookup& env,
                                 const core::Clock& clock);

}  // namespace telvo::orchestrator
