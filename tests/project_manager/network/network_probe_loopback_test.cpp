// The probes against the loopback HTTPS server, with the fixed service addresses (port 443)
// sent to it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "project_manager/network/network_check.hpp"
#include "project_manager/network/network_probe.hpp"
#include "support/fake_clock.hpp"
#include "support/https_server.hpp"

namespace telvo::project_manager::network {
namespace {

using telvo::testing::LoopbackHttpsServer;
using telvo::testing::RecordedRequest;
using telvo::testing::ScriptedResponse;

class NetworkProbeLoopbackTest : public ::testing::Test {
 protected:
  NetworkProbeLoopbackTest() {
    auto set = [&](NetworkTarget t, const char* host) {
      endpoints.targets[static_cast<std::size_t>(t)] = {host, {"probe.test"}};
    };
    set(NetworkTarget::steam_store, "store.probe.test");
    set(NetworkTarget::steam_community, "community.probe.test");
    set(NetworkTarget::steam_download, "dl.probe.test");
    set(NetworkTarget::vrchat_web, "vrchat.probe.test");
    set(NetworkTarget::pico_connect, "pico.probe.test");
    endpoints.trace_host = "trace.probe.test";
    endpoints.regional_urls[0] = "https://r1.probe.test/";
  }
  SystemNetworkProbe probe() {
    platform::http::HttpClientOptions options;
    options.connect_to.push_back("::127.0.0.1:" + std::to_string(server.port()));
    options.plain_loopback = server.plain();
    auto env = platform::fixed_environment({{"SSL_CERT_FILE", server.certificate_file().string()}});
    return SystemNetworkProbe(endpoints, http_probe_transport_factory(env, options), platform::fixed_environment({}));
  }
  // The regional endpoint's answer, with its three warm-ups held until the server has accepted
  // three connections (5 s at most). The probe starts them together, but a client whose connection
  // pool is shared across its sessions (Wine's WinHTTP) would take one already answered and idle
  // when a slow scheduler starts the next warm-up late.
  LoopbackHttpsServer::Handler regional_answer(ScriptedResponse answer) {
    auto warm_ups = std::make_shared<std::atomic<int>>(0);
    return [this, answer = std::move(answer), warm_ups](const RecordedRequest&) {
      if (warm_ups->fetch_add(1) < 3) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (server.connections() < 3 && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return answer;
    };
  }
  LoopbackHttpsServer server;
  ServiceEndpoints endpoints;
};

TEST_F(NetworkProbeLoopbackTest, WebsitesAndARegionalEndpoint) {
  server.on("/ok", ScriptedResponse::with_status(204));
  server.on("/head405", LoopbackHttpsServer::Handler([](const RecordedRequest& r) {
              return ScriptedResponse::with_status(r.method == "HEAD" ? 405 : 200);
            }));
  for (int i = 1; i <= 4; ++i)
    server.on("/chain" + std::to_string(i), ScriptedResponse::redirect(301 + (i % 2), "/chain" + std::to_string(i + 1)));
  server.on("/chain5", ScriptedResponse::with_status(200));
  auto regional = ScriptedResponse::with_status(404);
  regional.keep_alive = true;
  server.on("/", regional_answer(regional));

  auto out = probe().test_websites({"https://a.probe.test/ok", "https://a.probe.test/head405",
                                    "https://a.probe.test/chain1", "https://r1.probe.test/"});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].status, ProbeStatus::reachable);
  EXPECT_EQ(out[0].http_status, 204u);
  EXPECT_EQ(out[1].status, ProbeStatus::reachable);
  EXPECT_EQ(out[1].http_status, 200u);
  EXPECT_EQ(out[2].status, ProbeStatus::redirected);
  EXPECT_EQ(out[2].http_status, 301u);  // the fourth redirect, not followed
  ASSERT_TRUE(out[3].regional.has_value()) << static_cast<int>(out[3].status);
  EXPECT_EQ(out[3].status, ProbeStatus::http_error);
  EXPECT_EQ(out[3].http_status, 404u);
  EXPECT_EQ(out[3].regional->samples, 9u);
  EXPECT_EQ(out[3].regional->connections, 3u);

  std::size_t gets = 0, regional_requests = 0, chain5 = 0;
  for (const auto& r : server.requests()) {
    if (r.target == "/head405" && r.method == "GET") ++gets;
    if (r.header("host") == "r1.probe.test") {
      ++regional_requests;
      EXPECT_EQ(r.header("user-agent"), "TELVO-Regional-Reference/0.1");
    }
    chain5 += r.target == "/chain5";
  }
  EXPECT_EQ(gets, 1u);
  EXPECT_EQ(regional_requests, 12u);  // three warm-ups and nine samples
  EXPECT_EQ(chain5, 0u);
}

TEST_F(NetworkProbeLoopbackTest, ARegionalEndpointIsSampledOverThreeKeptConnections) {
  auto regional = ScriptedResponse::with_status(200);
  regional.keep_alive = true;
  server.on("/", regional_answer(regional));
  auto out = probe().test_websites({"https://r1.probe.test/"});
  ASSERT_TRUE(out[0].regional.has_value());
  EXPECT_EQ(out[0].status, ProbeStatus::reachable);
  EXPECT_EQ(out[0].regional->samples, 9u);
  EXPECT_EQ(server.requests().size(), 12u);
  EXPECT_EQ(server.connections(), 3u);
}

TEST_F(NetworkProbeLoopbackTest, NetworkCheckFollowsOnlyAllowedRedirectsAndReadsTheTrace) {
  server.on("/join/", ScriptedResponse::redirect(302, "https://www.probe.test/joined"));
  server.on("/joined", ScriptedResponse::with_status(200));
  server.on("/client/installer/SteamSetup.exe", ScriptedResponse::redirect(302, "https://probe.test.evil.example/"));
  server.on("/cdn-cgi/trace", ScriptedResponse::text(200, "fl=1\nloc=CN\nip=127.0.0.1\n"));
  server.on("/home", ScriptedResponse::with_status(503));

  auto p = probe();
  telvo::testing::FakeClock clock("2026-05-01T10:00:00.000Z");
  auto report = run_network_check(p, clock, NetworkIntent{orchestrator::NetworkRoute::desktop_play,
                                                          orchestrator::RegionPreference::auto_detect});
  EXPECT_EQ(report.detected_region, NetworkRegion::china_mainland);
  EXPECT_EQ(report.effective_region, NetworkRegion::china_mainland);
  EXPECT_EQ(report.captured_at, "2026-05-01T10:00:00.000Z");
  ASSERT_EQ(report.results.size(), 4u);
  EXPECT_EQ(report.results[0].target, NetworkTarget::steam_store);
  EXPECT_EQ(report.results[0].status, ProbeStatus::reachable);
  EXPECT_EQ(report.results[1].status, ProbeStatus::http_error);  // the community page: 404
  EXPECT_EQ(report.results[2].status, ProbeStatus::redirected);
  EXPECT_EQ(report.results[2].http_status, 302u);
  EXPECT_EQ(report.results[3].http_status, 503u);
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.header("user-agent"), "TELVO-Network-Check/0.1");
    EXPECT_EQ(r.method, r.target == "/cdn-cgi/trace" ? "GET" : "HEAD");
  }
}

}  // namespace
}  // namespace telvo::project_manager::network
