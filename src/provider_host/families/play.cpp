// The play family: "environment.observePlay" (a query), "environment.startPlay" and
// "environment.stopPlay" (commands with a `commandId`), each for one play route. The payload and
// the route are checked before the play session control is looked at; every answer is the
// route's play session snapshot, at once (starting and stopping go on in the control's workers).
#include <memory>
#include <optional>
#include <string>

#include "core/json_codec.hpp"
#include "project_manager/play/play_session_control.hpp"
#include "provider_host/families/play.hpp"
#include "provider_host/families/shared/environment_route_checks.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

namespace {

using environment_families::kPlay;
using project_manager::PlayRoute;

constexpr PayloadShape kPlayQuery{"query", 1, 1, CommandIdRule::none};
constexpr PayloadShape kPlayCommand{"command", 1, 1, CommandIdRule::identifier};

// "desktop_play" or "pico_pcvr", exactly.
std::optional<PlayRoute> read_play_route(const json::Value& payload) {
  const json::Value* route = payload.get("params") != nullptr ? payload.get("params")->get("route") : nullptr;
  if (route == nullptr || !route->is_string()) return std::nullopt;
  if (route->as_string() == "desktop_play") return PlayRoute::desktop_play;
  if (route->as_string() == "pico_pcvr") return PlayRoute::pico_pcvr;
  return std::nullopt;
}

class PlayFamily final : public RouteModule {
 public:
  explicit PlayFamily(const RouteFacilities& f) : control_(f.part<project_manager::PlaySessionControl>()) {}

  void bind(RouteBinder& bind) override {
    bind.route_own_methods();
    bind.invalid_params(kPlay.invalid());
    // The payload's own checks follow (route_play_session_method); the kind and the command id
    // are the binder's too, so that the method's rules say them.
    bind_method<PlayMethod::observe>(bind, MethodRules{.params = ParamsForm::value_or_null, .kind = "query"});
    const MethodRules command{.params = ParamsForm::value_or_null, .kind = "command", .command_id = true};
    bind_method<PlayMethod::start>(bind, command);
    bind_method<PlayMethod::stop>(bind, command);
  }

 private:
  template <PlayMethod method>
  void bind_method(RouteBinder& bind, const MethodRules& rules) {
    constexpr std::string_view name = method_name(kPlayMethods, method);
    bind.method(name, this, &PlayFamily::answer<method>, rules);
  }

  template <PlayMethod method>
  RouteAnswer answer(const RouteCall& call, json::Value) {
    return route_play_session_method(control_.get(), method, call.request.payload);
  }

  std::shared_ptr<project_manager::PlaySessionControl> control_;
};

}  // namespace

RouteAnswer route_play_session_method(project_manager::PlaySessionControl* control, PlayMethod method,
                                      const json::Value& payload) {
  const auto refuse = [](RouteError error) { return RouteCall::refuse(std::move(error)); };
  const bool query = method == PlayMethod::observe;
  if (!payload_fits(payload, query ? kPlayQuery : kPlayCommand)) return refuse(kPlay.invalid());
  const std::optional<PlayRoute> route = read_play_route(payload);
  if (!route) return refuse(kPlay.invalid());
  if (control == nullptr) return refuse(kPlay.unavailable());

  Result<project_manager::PlaySnapshot, std::string> snapshot = unexpected(std::string("unavailable"));
  switch (method) {
    case PlayMethod::observe:
      snapshot = control->play_session_status(*route);
      break;
    case PlayMethod::start:
      snapshot = control->start_play_session(*route, payload.get("commandId")->as_string());
      break;
    case PlayMethod::stop:
      snapshot = control->stop_play_session(*route, payload.get("commandId")->as_string());
      break;
  }
  if (!snapshot.has_value()) {
    return refuse(snapshot.error() == "invalid_command" ? kPlay.invalid_command() : kPlay.unavailable());
  }
  json::Object value;
  value.insert("playSession", json::to_value(*snapshot).value_or(json::Value()));
  return json::Value(std::move(value));
}

RouteModulePtr make_play_family(const RouteFacilities& facilities) { return std::make_unique<PlayFamily>(facilities); }

}  // namespace telvo::provider_host
