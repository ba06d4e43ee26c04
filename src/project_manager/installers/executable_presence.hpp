// From play-software check records to what deployment needs: one deployment observation per
// record, after checking that the program file each component needs really exists.
//
// Pure functions over their arguments plus file metadata reads; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/deployment_records.hpp"
#include "orchestrator/overlay_cards.hpp"

namespace telvo::project_manager {

// The first of the facts "exe", "path", "root" the record holds, when that one is a text.
std::optional<std::string> located_path(const orchestrator::EnvironmentCheckItemV1& record);

// The component's program file: steam → steam.exe (or, for a native Steam root, steam.sh), vrchat
// and unity_hub → the path itself, steamvr → bin/win64/vrmonitor.exe, pico_runtime →
// "PICO Connect.exe"; none for other ids.
std::optional<std::filesystem::path> component_program(std::string_view component, const std::string& located);

// The program file exists as a regular file (links followed).
bool executable_usable(std::string_view component, const std::string& located);

std::vector<orchestrator::DeploymentObservation> observations_from_play_software(
    std::vector<orchestrator::EnvironmentCheckItemV1> records);

}  // namespace telvo::project_manager
