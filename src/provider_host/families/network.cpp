// The network family: "environment.testWebsites" (1 to 12 distinct https addresses on port 443)
// and "environment.checkNetwork" (a route and region). The payload and parameters are checked
// before the probe is looked at, so a malformed request is invalid even without the environment
// service. The probe runs on the frame loop's thread and holds it until it returns.
#include <set>
#include <string>
#include <vector>

#include "core/json_codec.hpp"
#include "orchestrator/network_records.hpp"
#include "project_manager/network/network_check.hpp"
#include "project_manager/network/probe_rules.hpp"
#include "provider_host/families/shared/environment_route_checks.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"

namespace telvo::provider_host {

namespace {

using environment_families::kNetwork;

constexpr PayloadShape kNetworkQuery{"query", 1, 1, CommandIdRule::none};

// 1 to 12 acceptable addresses, no two equal byte for byte.
bool acceptable_websites(const orchestrator::Websites& websites) {
  if (websites.urls.empty() || websites.urls.size() > 12) return false;
  std::set<std::string_view> seen;
  for (const std::string& url : websites.urls) {
    if (!project_manager::network::is_probe_url(url) || !seen.insert(url).second) return false;
  }
  return true;
}

class NetworkFamily final : public RouteModule {
 public:
  explicit NetworkFamily(const RouteFacilities& f) : probe_(f.part<project_manager::network::NetworkProbe>()), clock_(f.clock) {}

  void bind(RouteBinder& bind) override {
    bind.route_own_methods();
    bind.invalid_params(kNetwork.invalid());
    const MethodRules own_checks{.params = ParamsForm::value_or_null, .kind = "query"};
    bind.method("environment.testWebsites", this, &NetworkFamily::test_websites, own_checks);
    bind.method("environment.checkNetwork", this, &NetworkFamily::check_network, own_checks);
  }

 private:
  // The payload's checks and the params' reading answer alike, so the binder reads the params first.
  RouteAnswer test_websites(const RouteCall& call, orchestrator::Websites websites) {
    if (!payload_fits(call.request.payload, kNetworkQuery) || !acceptable_websites(websites)) {
      return call.refuse(kNetwork.invalid());
    }
    if (!probe_) return call.refuse(kNetwork.unavailable());
    json::Array observations;
    for (const auto& observation : project_manager::network::call_website_test(*probe_, websites.urls)) {
      observations.push_back(json::to_value(observation).value_or(json::Value()));
    }
    json::Object value;
    value.insert("websiteTests", json::Value(std::move(observations)));
    return json::Value(std::move(value));
  }

  RouteAnswer check_network(const RouteCall& call, orchestrator::NetworkCheckParams params) {
    if (!payload_fits(call.request.payload, kNetworkQuery)) return call.refuse(kNetwork.invalid());
    if (!probe_) return call.refuse(kNetwork.unavailable());
    const orchestrator::NetworkReport report =
        project_manager::network::run_network_check(*probe_, *clock_, params.intent);
    json::Object value;
    value.insert("networkReport", json::to_value(report).value_or(json::Value()));
    return json::Value(std::move(value));
  }

  std::shared_ptr<project_manager::network::NetworkProbe> probe_;
  std::shared_ptr<core::Clock> clock_;
};

}  // namespace

RouteModulePtr make_network_family(const RouteFacilities& facilities) {
  return std::make_unique<NetworkFamily>(facilities);
}

}  // namespace telvo::provider_host
