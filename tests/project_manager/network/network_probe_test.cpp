// The probe procedures on a virtual clock.
#include "project_manager/network/network_probe.hpp"

#include <gtest/gtest.h>

#include "project_manager/network/fake_probe_transport.hpp"

namespace telvo::project_manager::network {
namespace {

using testing::FakeAnswer;
using testing::FakeProbeTransport;
using namespace std::chrono_literals;
using Method = platform::http::HttpMethod;

ServiceEndpoints endpoints() {
  ServiceEndpoints e;
  for (std::size_t k = 0; k < kTargetKinds; ++k) e.targets[k].host = "t" + std::to_string(k) + ".example";
  e.targets[0].domains = {"t0.example"};
  e.trace_host = "trace.example";
  e.regional_urls = {"https://r1.example/", "https://r2.example/", "https://r3.example/", "https://r4.example/"};
  return e;
}

struct Harness {
  std::shared_ptr<FakeProbeTransport> last;
  FakeProbeTransport::Script script;
  FakeProbeTransport::Resolver resolver;
  int made = 0;
  SystemNetworkProbe probe(ProbeTimings timings = {}, platform::EnvLookup env = platform::fixed_environment({})) {
    return SystemNetworkProbe(
        endpoints(),
        [this]() -> std::unique_ptr<ProbeTransport> {
          last = std::make_shared<FakeProbeTransport>(script, resolver);
          ++made;
          return std::make_unique<testing::SharedFakeTransport>(last);
        },
        std::move(env), timings);
  }
};

TEST(NetworkProbeTest, WebsiteProbesRetryWithGetAndClassify) {
  std::vector<std::string> seen;
  std::vector<WebsiteObservation> out;
  {
    Harness h;
    h.script = [&](const ProbeHttpRequest& r, std::size_t) {
      seen.push_back((r.method == Method::head ? "HEAD " : "GET ") + r.url + " " + r.user_agent);
      if (r.url == "https://a.example/") return r.method == Method::head ? FakeAnswer::status(405, 100ms)
                                                                          : FakeAnswer::status(200, 50ms);
      if (r.url == "https://b.example/") return FakeAnswer::status(404, 20ms);
      if (r.url == "https://c.example/") return FakeAnswer::status(301, 30ms);
      if (r.url == "https://d.example/") return FakeAnswer::failure(ProbeFailure::transport, 40ms);
      if (r.url == "https://e.example/") return FakeAnswer::status(200, 60s);  // never in time
      return FakeAnswer::failure(ProbeFailure::no_client, 0ms);
    };
    auto probe = h.probe();
    out = probe.test_websites({"https://a.example/", "https://b.example/", "https://c.example/",
                               "https://d.example/", "https://e.example/", "https://f.example/"});
  }
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0], (WebsiteObservation{"https://a.example/", ProbeStatus::reachable, 150, 200, std::nullopt}));
  EXPECT_EQ(out[1], (WebsiteObservation{"https://b.example/", ProbeStatus::http_error, 20, 404, std::nullopt}));
  EXPECT_EQ(out[2], (WebsiteObservation{"https://c.example/", ProbeStatus::redirected, 30, 301, std::nullopt}));
  EXPECT_EQ(out[3], (WebsiteObservation{"https://d.example/", ProbeStatus::connection_failed, 40, std::nullopt, std::nullopt}));
  EXPECT_EQ(out[4], (WebsiteObservation{"https://e.example/", ProbeStatus::timeout, 6000, std::nullopt, std::nullopt}));
  EXPECT_EQ(out[5], (WebsiteObservation{"https://f.example/", ProbeStatus::probe_error, 0, std::nullopt, std::nullopt}));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET https://a.example/ TELVO-Website-Test/0.1"), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET https://b.example/ TELVO-Website-Test/0.1"), 0);
}

TEST(NetworkProbeTest, BadInputIsProbeErrorWithoutARequest) {
  Harness h;
  h.script = [](const ProbeHttpRequest&, std::size_t) { return FakeAnswer::status(200); };
  auto probe = h.probe();
  std::vector<std::string> thirteen(13, "https://a.example/");
  for (auto& u : thirteen) u += std::to_string(&u - thirteen.data());
  for (const auto& urls : {thirteen, std::vector<std::string>{"https://a.example/", "http://b.example/"},
                           std::vector<std::string>{}}) {
    auto out = probe.test_websites(urls);
    ASSERT_EQ(out.size(), urls.size());
    for (const auto& o : out) {
      EXPECT_EQ(o.status, ProbeStatus::probe_error);
      EXPECT_EQ(o.elapsed_ms, 0u);
    }
  }
  EXPECT_EQ(h.made, 0);
}

TEST(NetworkProbeTest, CollectionEndsEightSecondsAfterSpawning) {
  Harness h;
  h.script = [](const ProbeHttpRequest& r, std::size_t) {
    return r.url == "https://slow.example/" ? FakeAnswer::status(200, 9s) : FakeAnswer::status(200, 7s);
  };
  ProbeTimings timings;
  timings.probe_limit = 10s;  // so that the collector's limit, not the probe's, cuts it
  auto probe = h.probe(timings);
  auto out = probe.test_websites({"https://slow.example/", "https://ok.example/"});
  EXPECT_EQ(out[0], (WebsiteObservation{"https://slow.example/", ProbeStatus::timeout, 8000, std::nullopt, std::nullopt}));
  EXPECT_EQ(out[1].status, ProbeStatus::reachable);
  EXPECT_EQ(out[1].elapsed_ms, 7000u);
  EXPECT_EQ(h.last->cancelled.size(), 1u);
}

TEST(NetworkProbeTest, RegionalEndpointIsMeasuredOverThreeConnections) {
  Harness h;
  h.script = [](const ProbeHttpRequest& r, std::size_t call) {
    // Latencies 20, 21, 22, ... so that the statistics are checkable.
    return FakeAnswer::status(404, std::chrono::milliseconds(20 + (r.slot ? call : 0)));
  };
  auto probe = h.probe();
  auto out = probe.test_websites({"https://r2.example/"});
  ASSERT_EQ(out.size(), 1u);
  const auto& o = out[0];
  ASSERT_TRUE(o.regional.has_value());
  EXPECT_EQ(o.status, ProbeStatus::http_error);
  EXPECT_EQ(o.http_status, 404u);
  EXPECT_EQ(o.regional->samples, 9u);
  EXPECT_EQ(o.regional->connections, 3u);
  EXPECT_FALSE(o.regional->via_proxy);
  // Warm-up calls 0..2 are not samples; samples are calls 3..11: 23..31 ms.
  EXPECT_EQ(o.elapsed_ms, 23u);
  EXPECT_EQ(o.regional->median_ms, 27u);
  EXPECT_EQ(o.regional->p90_ms, 31u);
  // Nine sampling requests one after another, round-robin over the slots.
  std::vector<ProbeSlotId> slots;
  for (const auto& s : h.last->started) {
    EXPECT_EQ(s.request.user_agent, "TELVO-Regional-Reference/0.1");
    EXPECT_EQ(s.request.method, Method::head);
    slots.push_back(*s.request.slot);
  }
  ASSERT_EQ(slots.size(), 12u);
  EXPECT_EQ(std::vector<ProbeSlotId>(slots.begin() + 3, slots.begin() + 6),
            (std::vector<ProbeSlotId>{slots[0], slots[1], slots[2]}));
  // The next sample of an endpoint starts 150 ms after the last one was handled (request i
  // takes 20 + i ms).
  for (std::size_t i = 4; i < h.last->started.size(); ++i) {
    const auto handled = h.last->started[i - 1].at + std::chrono::milliseconds(20 + i - 1);
    EXPECT_EQ(h.last->started[i].at - handled, std::chrono::milliseconds(150)) << i;
  }
}

TEST(NetworkProbeTest, ConnectionCloseLosesEverySlot) {
  Harness h;
  h.script = [](const ProbeHttpRequest&, std::size_t) {
    auto a = FakeAnswer::status(200);
    a.header("Connection", "keep-alive, CLOSE");
    return a;
  };
  auto out = h.probe().test_websites({"https://r1.example/"});
  EXPECT_EQ(out[0], (WebsiteObservation{"https://r1.example/", ProbeStatus::probe_error, 0, std::nullopt, std::nullopt}));
  EXPECT_EQ(h.last->started.size(), 3u);  // warm-up only
}

TEST(NetworkProbeTest, AFailingSlotLosesItsSamplesAndTheOthersGoOn) {
  Harness h;
  h.script = [](const ProbeHttpRequest& r, std::size_t call) {
    // The first slot answers 503 on its third request (call 6 is its second sample).
    if (*r.slot == 1 && call == 6) return FakeAnswer::status(503);
    return FakeAnswer::status(200);
  };
  auto out = h.probe().test_websites({"https://r1.example/"});
  ASSERT_TRUE(out[0].regional.has_value());
  EXPECT_EQ(out[0].regional->connections, 2u);
  // Slot 1 gave one sample before it failed, which is dropped; the other two give 4 and 3.
  EXPECT_EQ(out[0].regional->samples, 7u);
  EXPECT_EQ(out[0].status, ProbeStatus::reachable);
}

TEST(NetworkProbeTest, ProxyFlagComesFromTheResolverOrTheEnvironment) {
  Harness h;
  h.script = [](const ProbeHttpRequest&, std::size_t) { return FakeAnswer::status(200); };
  h.resolver = [](const std::string& host) {
    platform::ResolvedAddress a;
    a.bytes = host == "r1.example" ? std::array<std::uint8_t, 16>{198, 19, 1, 1} : std::array<std::uint8_t, 16>{10, 0, 0, 1};
    return std::vector<platform::ResolvedAddress>{a};
  };
  auto probe = h.probe({}, platform::fixed_environment({{"ALL_PROXY", "socks5://p:1"}, {"NO_PROXY", "r3.example"}}));
  auto out = probe.test_websites({"https://r1.example/", "https://r2.example/", "https://r3.example/"});
  EXPECT_TRUE(out[0].regional->via_proxy);
  EXPECT_TRUE(out[1].regional->via_proxy);
  EXPECT_FALSE(out[2].regional->via_proxy);
}

TEST(NetworkProbeTest, DeadlineAlreadyPassedSendsNoSample) {
  Harness h;
  h.script = [](const ProbeHttpRequest& r, std::size_t) {
    return r.url == "https://slow.example/" ? FakeAnswer::status(200, 5s) : FakeAnswer::status(200, 100ms);
  };
  ProbeTimings timings;
  timings.budget = 5s;  // the website round uses all of it
  auto out = h.probe(timings).test_websites({"https://slow.example/", "https://r1.example/"});
  EXPECT_EQ(out[0].status, ProbeStatus::reachable);
  EXPECT_EQ(out[1].status, ProbeStatus::timeout);
  EXPECT_FALSE(out[1].regional);
  // The warm-up requests are started and abandoned at once; no sample follows.
  std::size_t regional_requests = 0;
  for (const auto& s : h.last->started) regional_requests += s.request.url == "https://r1.example/";
  EXPECT_EQ(regional_requests, 3u);
  EXPECT_EQ(h.last->cancelled.size(), 4u);  // the three warm-ups and the proxy check
}

TEST(NetworkProbeTest, TheSameRegionalEndpointTwiceIsMeasuredOnceAndTestedOnce) {
  Harness h;
  bool website_redirect_followed = true;
  h.script = [&](const ProbeHttpRequest& r, std::size_t) {
    if (!r.slot) website_redirect_followed = r.redirect("https://elsewhere.example/", 1);
    return FakeAnswer::status(200);
  };
  auto out = h.probe().test_websites({"https://r1.example/", "https://r1.example/"});
  EXPECT_TRUE(out[0].regional.has_value());
  EXPECT_FALSE(out[1].regional.has_value());
  EXPECT_EQ(out[1].status, ProbeStatus::reachable);
  EXPECT_FALSE(website_redirect_followed);
}

TEST(NetworkProbeTest, NetworkCheckReportsInRequestOrderWithRegion) {
  Harness h;
  h.script = [](const ProbeHttpRequest& r, std::size_t) {
    if (r.url == "https://trace.example/cdn-cgi/trace") return FakeAnswer::status(200, 7900ms).body("h=x\nloc=CN\n");
    if (r.url == "https://t0.example/join/") return FakeAnswer::status(200, 300ms);
    if (r.url == "https://t1.example/") return FakeAnswer::status(503, 100ms);
    if (r.url == "https://t2.example/client/installer/SteamSetup.exe") return FakeAnswer::status(200, 9s);
    return FakeAnswer::failure(ProbeFailure::timeout, 6s);
  };
  ProbeTimings timings;
  timings.probe_limit = 10s;
  auto probe = h.probe(timings);
  auto check = probe.check_network_endpoint({NetworkTarget::steam_community, NetworkTarget::steam_store,
                                             NetworkTarget::steam_download, NetworkTarget::vrchat_web,
                                             NetworkTarget::steam_store},
                                            true);
  EXPECT_EQ(check.region, NetworkRegion::china_mainland);
  ASSERT_EQ(check.results.size(), 5u);
  EXPECT_EQ(check.results[0], (NetworkObservation{NetworkTarget::steam_community, ProbeStatus::http_error, 100, 503}));
  EXPECT_EQ(check.results[1], (NetworkObservation{NetworkTarget::steam_store, ProbeStatus::reachable, 300, 200}));
  EXPECT_EQ(check.results[2].status, ProbeStatus::timeout);
  EXPECT_EQ(check.results[2].elapsed_ms, 8000u);
  EXPECT_EQ(check.results[3], (NetworkObservation{NetworkTarget::vrchat_web, ProbeStatus::timeout, 6000, std::nullopt}));
  EXPECT_EQ(check.results[4], check.results[1]);
  for (const auto& s : h.last->started) EXPECT_EQ(s.request.user_agent, "TELVO-Network-Check/0.1");
}

TEST(NetworkProbeTest, RegionIsUnknownWithoutDetectionLateTracesOrLongBodies) {
  struct Case {
    bool detect;
    FakeAnswer trace;
    NetworkRegion region;
    std::size_t requests;
  };
  const Case cases[] = {
      {false, FakeAnswer::status(200).body("loc=CN\n"), NetworkRegion::unknown, 1},
      {true, FakeAnswer::status(200, 8500ms).body("loc=CN\n"), NetworkRegion::unknown, 2},
      {true, FakeAnswer::status(403).body("loc=CN\n"), NetworkRegion::unknown, 2},
      {true, FakeAnswer::status(200).body("loc=US\n" + std::string(8192 - 7, 'x')), NetworkRegion::other, 2},
      {true, FakeAnswer::status(200).body("loc=US\n" + std::string(8193 - 7, 'x')), NetworkRegion::unknown, 2},
      {true, FakeAnswer::failure(ProbeFailure::transport), NetworkRegion::unknown, 2},
  };
  for (const auto& c : cases) {
    Harness h;
    h.script = [&](const ProbeHttpRequest& r, std::size_t) {
      if (r.url.ends_with("/cdn-cgi/trace")) {
        EXPECT_EQ(r.method, Method::get);
        EXPECT_FALSE(r.redirect("https://trace.example/x", 1));
        return c.trace;
      }
      return FakeAnswer::status(200);
    };
    ProbeTimings timings;
    timings.probe_limit = 10s;
    auto check = h.probe(timings).check_network_endpoint({NetworkTarget::vrchat_web}, c.detect);
    EXPECT_EQ(check.region, c.region);
    EXPECT_EQ(h.last->started.size(), c.requests);
  }
}

TEST(NetworkProbeTest, TargetWithoutAHostIsAProbeError) {
  ServiceEndpoints e = endpoints();
  e.targets[static_cast<std::size_t>(NetworkTarget::pico_connect)].host.clear();
  FakeProbeTransport transport([](const ProbeHttpRequest&, std::size_t) { return FakeAnswer::status(200); });
  auto check = probe_network_targets_round(transport, e, {NetworkTarget::pico_connect}, false, transport.now(), {});
  EXPECT_EQ(check.results.at(0), (NetworkObservation{NetworkTarget::pico_connect, ProbeStatus::probe_error, 0, std::nullopt}));
  EXPECT_TRUE(transport.started.empty());
}

TEST(NetworkProbeTest, NoTransportMeansProbeErrors) {
  SystemNetworkProbe probe(endpoints(), [] { return std::unique_ptr<ProbeTransport>(); });
  auto sites = probe.test_websites({"https://a.example/"});
  EXPECT_EQ(sites[0].status, ProbeStatus::probe_error);
  auto check = probe.check_network_endpoint({NetworkTarget::steam_store}, true);
  EXPECT_EQ(check.region, NetworkRegion::unknown);
  EXPECT_EQ(check.results[0].status, ProbeStatus::probe_error);
}

}  // namespace
}  // namespace telvo::project_manager::network
