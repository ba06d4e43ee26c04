// From play-software check records to what deployment and play sessions need: one deployment
// observation per record, and for requested components the program to start with a state text,
// after checking that the program file each component needs really exists.
//
// Pure functions over their arguments plus file metadata reads; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/deployment_records.hpp"
#include "orchestrator/overlay_cards.hpp"

namespace telvo::project_manager {

struct ComponentExecutable {
  std::optional<std::filesystem::path> executable;
  std::string component;
  std::string state;  // "verified", "unusable", "missing", "unknown"
};

// The first of the facts "exe", "path", "root" the record holds, when that one is a text.
std::optional<std::string> located_path(const orchestrator::EnvironmentCheckItemV1& record);

// The component's program file (component_programs.hpp): steam → steam.exe, vrchat and unity_hub →
// the path itself, steamvr → bin/win64/vrmonitor.exe, pico_runtime → "PICO Connect.exe"; on Linux a
// native root (the Windows program absent, the native one a regular file) gives the native
// program. None for other ids.
std::optional<std::filesystem::path> component_program(std::string_view component, const std::string& located);

// The program file exists as a regular file (links followed).
bool executable_usable(std::string_view component, const std::string& located);

std::vector<orchestrator::DeploymentObservation> observations_from_play_software(
    std::vector<orchestrator::EnvironmentCheckItemV1> records);

// One answer per requested id, in request order: the first record of that id decides the state
// (detected: "verified" when usable, else "unusable"; not detected: "missing"; detection failed
// or no record: "unknown"), and steam, vrchat, steamvr and pico_runtime get their program file
// whenever the record has a located path.
std::vector<ComponentExecutable> collect_component_executables(
    std::span<const std::string_view> components, const std::vector<orchestrator::EnvironmentCheckItemV1>& records);

}  // namespace telvo::project_manager
