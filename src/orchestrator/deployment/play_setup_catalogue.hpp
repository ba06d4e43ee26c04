// The play setup catalogue: the built-in, ordered tables of game platforms (3), devices (15) and
// connection routes (17), and the document "telvo.scenario-environment/v0.2" that offers them to
// the player. The guidance reads the same rows by id. Constant; reads nothing from the machine.
//
// Pure functions over constant tables; any thread.
#pragma once

#include <span>
#include <string_view>

#include "core/json_value.hpp"
#include "orchestrator/deployment_params.hpp"
#include "orchestrator/environment/play_setup_entries.hpp"

namespace telvo::orchestrator {

const std::vector<PlayPlatformRow>& play_platform_rows();
const std::vector<PlayDeviceRow>& play_device_rows();
const std::vector<PlayConnectionRow>& play_connection_rows();

const PlayPlatformRow& play_platform_row(PlayPlatformId id);
// The platform's Steam store page.
std::string_view play_platform_store_page(PlayPlatformId id);
const PlayDeviceRow& play_device_row(PlayDeviceId id);
const PlayConnectionRow& play_connection_row(PlayConnectionId id);

// The display name of a device row's store; "the headset store" for a row without one.
std::string_view play_store_name(const std::optional<std::string_view>& store);

// The catalogue document of "environment.listPlaySetups".
json::Value list_play_setups();

}  // namespace telvo::orchestrator
