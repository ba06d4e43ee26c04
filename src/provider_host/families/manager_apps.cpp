#include "provider_host/families/manager_apps.hpp"

#include <functional>
#include <utility>

#include "core/json_codec.hpp"
#include "provider_host/families/shared/environment_route_checks.hpp"
#include "provider_host/families/shared/environment_services.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_params.hpp"

namespace telvo::provider_host {

namespace {

class ManagerAppsFamily final : public RouteModule {
 public:
  explicit ManagerAppsFamily(const RouteFacilities& f) {
    if (auto scan = f.part<ManagerAppsScan>()) inspect_ = scan->inspect;
  }

  void bind(RouteBinder& bind) override {
    bind.route_own_methods();
    bind.invalid_params(kFamily.invalid());
    bind.method("environment.inspectManagerApps", this, &ManagerAppsFamily::inspect, MethodRules{.kind = "query"});
  }

 private:
  static constexpr const EnvironmentFamily& kFamily = environment_families::kManagerApps;

  // The binder reads the empty params object; the payload's keys and texts are checked here.
  RouteAnswer inspect(const RouteCall& call, NoParams) {
    if (!payload_head_fits(call.request.payload, "query", false)) return call.refuse(kFamily.invalid());
    if (!inspect_) return call.refuse(kFamily.unavailable());
    return value_under("managerApps", core::cant_fail(json::to_value(inspect_()), "a record always writes"));
  }

  std::function<orchestrator::ManagerApps()> inspect_;
};

}  // namespace

RouteModulePtr make_manager_apps_family(const RouteFacilities& facilities) {
  return std::make_unique<ManagerAppsFamily>(facilities);
}

}  // namespace telvo::provider_host
