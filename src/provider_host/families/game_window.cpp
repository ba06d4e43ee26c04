#include "provider_host/families/game_window.hpp"

#include <utility>

#include "core/json_codec.hpp"
#include "platform/process_table.hpp"
#include "project_manager/play/game_window.hpp"
#include "provider_host/families/shared/environment_route_checks.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_params.hpp"

namespace telvo::provider_host {

namespace {

class GameWindowFamily final : public RouteModule {
 public:
  GameWindowFamily(std::shared_ptr<project_manager::GameWindowProbe> probe, std::shared_ptr<const core::Clock> clock)
      : probe_(std::move(probe)), clock_(std::move(clock)) {}

  void bind(RouteBinder& bind) override {
    bind.route_own_methods();
    bind.invalid_params(kFamily.invalid());
    bind.method("environment.observeGameWindow", this, &GameWindowFamily::observe, MethodRules{.kind = "query"});
  }

 private:
  static constexpr const EnvironmentFamily& kFamily = environment_families::kGameWindow;

  // The binder reads the empty params object; the payload's keys and texts are checked here.
  RouteAnswer observe(const RouteCall& call, NoParams) {
    if (!payload_head_fits(call.request.payload, "query", false)) return call.refuse(kFamily.invalid());
    auto observation = project_manager::observe_game_window(*probe_, *clock_);
    if (!observation.has_value()) return call.refuse(kFamily.unavailable());
    return value_under("gameWindow", core::cant_fail(json::to_value(*observation), "a record always writes"));
  }

  std::shared_ptr<project_manager::GameWindowProbe> probe_;
  std::shared_ptr<const core::Clock> clock_;
};

}  // namespace

RouteModulePtr make_game_window_family(const RouteFacilities& facilities) {
  return make_game_window_family_over(
      std::make_shared<project_manager::SystemGameWindowProbe>(platform::system_process_table()),
      facilities.clock ? facilities.clock : std::make_shared<core::SystemClock>());
}

RouteModulePtr make_game_window_family_over(std::shared_ptr<project_manager::GameWindowProbe> probe,
                                            std::shared_ptr<const core::Clock> clock) {
  return std::make_unique<GameWindowFamily>(std::move(probe), std::move(clock));
}

}  // namespace telvo::provider_host
