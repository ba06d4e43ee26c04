#include "project_manager/network/network_check.hpp"

#include <chrono>

namespace telvo::project_manager::network {

using orchestrator::NetworkRoute;
using orchestrator::RegionPreference;

std::vector<WebsiteObservation> call_website_test(NetworkProbe& probe, const std::vector<std::string>& websites) {
  return probe.test_websites(websites);
}

std::vector<NetworkTarget> network_check_targets(NetworkRoute route) {
  std::vector<NetworkTarget> targets{NetworkTarget::steam_store, NetworkTarget::steam_community,
                                     NetworkTarget::steam_download, NetworkTarget::vrchat_web};
  if (route == NetworkRoute::pico_pcvr) targets.push_back(NetworkTarget::pico_connect);
  return targets;
}

NetworkReport run_network_check(NetworkProbe& probe, const core::Clock& clock, const NetworkIntent& intent) {
  const auto started = std::chrono::steady_clock::now();
  NetworkEndpointCheck check =
      probe.check_network_endpoint(network_check_targets(intent.route), intent.region == RegionPreference::auto_detect);
  NetworkReport report;
  report.intent = intent;
  report.detected_region = check.region;
  report.captured_at = clock.now_timestamp();
  switch (intent.region) {
    case RegionPreference::china_mainland: report.effective_region = NetworkRegion::china_mainland; break;
    case RegionPreference::other: report.effective_region = NetworkRegion::other; break;
    case RegionPreference::auto_detect: report.effective_region = check.region; break;
  }
  report.results = std::move(check.results);
  report.duration_ms = whole_ms(std::chrono::steady_clock::now() - started);
  return report;
}

}  // namespace telvo::project_manager::network
