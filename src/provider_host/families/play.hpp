// The play routes' one answer: the checks of a play request in order (key set, contract
// version, kind, identity texts, a `params` object holding exactly `route` "desktop_play" or
// "pico_pcvr", the `commandId` rule of commands), then the play session control's answer for the
// route as {"playSession": snapshot}. The family (make_play_family) sends its three methods here.
//
// Runs on the frame loop's thread; the control answers at once.
#pragma once

#include <memory>
#include <string_view>

#include "core/json_value.hpp"
#include "core/time.hpp"

namespace telvo::platform {
class KillOnCloseJob;
}

namespace telvo::project_manager {
class PlaySessionControl;
}

namespace telvo::provider_host {

struct EnvironmentSettings;

// The play session control of the environment and tools service over this machine's play
// programs (detected with the settings' registry and editors root, the user's environment and
// the process table), which starts the play programs in `job`. Built once at start-up.
std::shared_ptr<project_manager::PlaySessionControl> build_play_session_control(
    const EnvironmentSettings& settings, std::shared_ptr<const core::Clock> clock,
    std::shared_ptr<platform::KillOnCloseJob> job);

// `control` none: the family's unavailable answer after the checks.
json::Value route_play_session_method(project_manager::PlaySessionControl* control, std::string_view method,
                                      const json::Value& payload, std::string_view request_id,
                                      std::string_view correlation_id);

}  // namespace telvo::provider_host
