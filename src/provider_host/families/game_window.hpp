// The two parameterless desktop queries: "environment.inspectManagerApps" (which applications
// that manage Unity projects are installed; needs the environment and tools service) and
// "environment.observeGameWindow" (where the VRChat game window is; needs no service, the
// system's window probe answers). Both check the payload first: exact query keys, contract
// version, `kind` "query", identity texts, an empty `params` object.
//
// Run on the frame loop's thread and hold it while the scan or the probe works.
#pragma once

#include <memory>

#include "core/time.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::project_manager {
class GameWindowProbe;
}

namespace telvo::provider_host {

RouteModulePtr make_manager_apps_family(const RouteFacilities& facilities);
// Over the system's game window probe and the facilities' clock.
RouteModulePtr make_game_window_family(const RouteFacilities& facilities);
RouteModulePtr make_game_window_family_over(std::shared_ptr<project_manager::GameWindowProbe> probe,
                                            std::shared_ptr<const core::Clock> clock);

}  // namespace telvo::provider_host
