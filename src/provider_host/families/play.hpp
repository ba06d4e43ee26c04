// The play routes' one answer: the checks of a play request in order (key set, contract
// version, kind, identity texts, a `params` object holding exactly `route` "desktop_play" or
// "pico_pcvr", the `commandId` rule of commands), then the play session control's answer for the
// route as {"playSession": snapshot}. The family (make_play_family) binds each of its three
// methods to a handler that sends its PlayMethod here; the method's name is not read again.
//
// Runs on the frame loop's thread; the control answers at once.
#pragma once

#include <cstdint>

#include "core/json_value.hpp"
#include "provider_host/routing/method_names.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::project_manager {
class PlaySessionControl;
}

namespace telvo::provider_host {

// "environment.observePlay" (a query), "environment.startPlay" and "environment.stopPlay"
// (commands).
enum class PlayMethod : std::uint8_t { observe, start, stop };

inline constexpr NamedMethod<PlayMethod> kPlayMethods[] = {
    {"environment.observePlay", PlayMethod::observe},
    {"environment.startPlay", PlayMethod::start},
    {"environment.stopPlay", PlayMethod::stop},
};

// The value {"playSession": snapshot}, or the family's refusal. `control` none: the family's
// unavailable answer after the checks.
RouteAnswer route_play_session_method(project_manager::PlaySessionControl* control, PlayMethod method,
                                      const json::Value& payload);

}  // namespace telvo::provider_host
