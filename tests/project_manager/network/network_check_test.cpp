#include "project_manager/network/network_check.hpp"

#include <gtest/gtest.h>

#include "support/fake_clock.hpp"

namespace telvo::project_manager::network {
namespace {

using orchestrator::NetworkRoute;
using orchestrator::RegionPreference;

class RecordingProbe final : public NetworkProbe {
 public:
  std::vector<WebsiteObservation> test_websites(const std::vector<std::string>& urls) override {
    websites = urls;
    return {WebsiteObservation{"u", ProbeStatus::reachable, 1, 200, std::nullopt}};
  }
  NetworkEndpointCheck check_network_endpoint(const std::vector<NetworkTarget>& t, bool detect) override {
    targets = t;
    detected = detect;
    NetworkEndpointCheck c;
    c.region = region;
    for (auto target : t) c.results.push_back(NetworkObservation{target, ProbeStatus::reachable, 5, 200});
    return c;
  }
  std::vector<std::string> websites;
  std::vector<NetworkTarget> targets;
  bool detected = false;
  NetworkRegion region = NetworkRegion::unknown;
};

TEST(NetworkCheckTest, TargetsRegionAndReportPerRoute) {
  struct Case {
    NetworkRoute route;
    RegionPreference preference;
    NetworkRegion probed;
    std::size_t targets;
    bool detect;
    NetworkRegion effective;
  };
  const Case cases[] = {
      {NetworkRoute::desktop_play, RegionPreference::auto_detect, NetworkRegion::china_mainland, 4, true,
       NetworkRegion::china_mainland},
      {NetworkRoute::pico_pcvr, RegionPreference::auto_detect, NetworkRegion::unknown, 5, true, NetworkRegion::unknown},
      {NetworkRoute::desktop_play, RegionPreference::other, NetworkRegion::china_mainland, 4, false,
       NetworkRegion::other},
      {NetworkRoute::pico_pcvr, RegionPreference::china_mainland, NetworkRegion::other, 5, false,
       NetworkRegion::china_mainland},
  };
  telvo::testing::FakeClock clock("2026-02-03T04:05:06.007Z");
  for (const auto& c : cases) {
    RecordingProbe probe;
    probe.region = c.probed;
    auto report = run_network_check(probe, clock, NetworkIntent{c.route, c.preference});
    ASSERT_EQ(probe.targets.size(), c.targets);
    EXPECT_EQ(probe.targets[0], NetworkTarget::steam_store);
    EXPECT_EQ(probe.targets[3], NetworkTarget::vrchat_web);
    EXPECT_EQ(probe.detected, c.detect);
    EXPECT_EQ(report.schema_version, "0.1");
    EXPECT_EQ(report.intent, (NetworkIntent{c.route, c.preference}));
    EXPECT_EQ(report.detected_region, c.probed);
    EXPECT_EQ(report.effective_region, c.effective);
    EXPECT_EQ(report.captured_at, "2026-02-03T04:05:06.007Z");
    EXPECT_EQ(report.results.size(), c.targets);
  }
}

TEST(NetworkCheckTest, WebsiteTestIsPassedOnUnchanged) {
  RecordingProbe probe;
  auto out = call_website_test(probe, {"https://a.example/", "https://b.example/"});
  EXPECT_EQ(probe.websites, (std::vector<std::string>{"https://a.example/", "https://b.example/"}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].url, "u");
}

}  // namespace
}  // namespace telvo::project_manager::network
