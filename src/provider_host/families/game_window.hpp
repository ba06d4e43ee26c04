// The game window family: "environment.observeGameWindow", a parameterless query (where the
// VRChat game window is; needs no service, the system's window probe answers). It checks the
// payload first: `kind` "query", an empty `params` object (read by the binder), exact query keys,
// contract version, identity texts.
//
// Runs on the frame loop's thread and holds it while the probe works.
#pragma once

#include <memory>

#include "core/time.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::project_manager {
class GameWindowProbe;
}

namespace telvo::provider_host {

// Over the system's game window probe and the facilities' clock.
RouteModulePtr make_game_window_family(const RouteFacilities& facilities);
RouteModulePtr make_game_window_family_over(std::shared_ptr<project_manager::GameWindowProbe> probe,
                                            std::shared_ptr<const core::Clock> clock);

}  // namespace telvo::provider_host
