#include "project_manager/network/probe_rules.hpp"

#include <gtest/gtest.h>

namespace telvo::project_manager::network {
namespace {

using namespace std::chrono_literals;

TEST(ProbeRulesTest, ProbeUrlRule) {
  const std::pair<std::string, bool> cases[] = {
      {"https://example.com/", true},
      {"https://example.com:443/a?b=c", true},
      {"https://EXAMPLE.com", true},
      {" https://example.com/", false},
      {"https://example.com/\t", false},
      {"http://example.com/", false},
      {"https://user@example.com/", false},
      {"https://user:pw@example.com/", false},
      {"https://:pw@example.com/", false},
      {"https://example.com/#top", false},
      {"https://example.com:8443/", false},
      {"example.com/", false},
      {"https://", false},
      {"", false},
      {"https://example.com/" + std::string(2048 - 20, 'a'), true},
      {"https://example.com/" + std::string(2049 - 20, 'a'), false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(is_probe_url(url), ok) << url;
}

TEST(ProbeRulesTest, ClassifiesStatuses) {
  EXPECT_EQ(classify_http_status(200), ProbeStatus::reachable);
  EXPECT_EQ(classify_http_status(299), ProbeStatus::reachable);
  EXPECT_EQ(classify_http_status(301), ProbeStatus::redirected);
  EXPECT_EQ(classify_http_status(399), ProbeStatus::redirected);
  EXPECT_EQ(classify_http_status(404), ProbeStatus::http_error);
  EXPECT_EQ(classify_http_status(100), ProbeStatus::http_error);
}

TEST(ProbeRulesTest, RedirectRulesOfWebsitesAndTargets) {
  ServiceEndpoints e;
  e.regional_urls[0] = "https://r1.example/";
  e.targets[static_cast<std::size_t>(NetworkTarget::steam_download)].domains = {"steamstatic.example",
                                                                               "steamcontent.example"};
  EXPECT_TRUE(follow_website_redirect(e, "https://a.example/", "https://b.example/", 3));
  EXPECT_FALSE(follow_website_redirect(e, "https://a.example/", "https://b.example/", 4));
  EXPECT_FALSE(follow_website_redirect(e, "https://a.example/", "http://b.example/", 1));
  EXPECT_FALSE(follow_website_redirect(e, "https://r1.example/", "https://b.example/", 1));

  const auto dl = NetworkTarget::steam_download;
  EXPECT_TRUE(host_allowed_for_target(e, dl, "steamstatic.example"));
  EXPECT_TRUE(host_allowed_for_target(e, dl, "cdn.steamcontent.example"));
  EXPECT_FALSE(host_allowed_for_target(e, dl, "evilsteamstatic.example"));
  EXPECT_FALSE(host_allowed_for_target(e, dl, "steamstatic.example.evil"));
  EXPECT_FALSE(host_allowed_for_target(e, NetworkTarget::vrchat_web, "vrchat.example"));
  EXPECT_TRUE(follow_target_redirect(e, dl, "https://a.steamstatic.example/x", 3));
  EXPECT_TRUE(follow_target_redirect(e, dl, "https://a.steamstatic.example:443/x", 1));
  EXPECT_FALSE(follow_target_redirect(e, dl, "https://a.steamstatic.example/x", 4));
  EXPECT_FALSE(follow_target_redirect(e, dl, "https://a.steamstatic.example:8443/x", 1));
  EXPECT_FALSE(follow_target_redirect(e, dl, "http://a.steamstatic.example/x", 1));
  EXPECT_FALSE(follow_target_redirect(e, dl, "https://u@a.steamstatic.example/x", 1));
  EXPECT_FALSE(follow_target_redirect(e, std::nullopt, "https://a.steamstatic.example/x", 1));
}

TEST(ProbeRulesTest, ProxyExclusions) {
  const std::optional<std::string> proxy = "http://proxy:3128";
  const std::optional<std::string> none;
  struct Case {
    std::optional<std::string> https, all, no;
    std::string host;
    bool via;
  };
  const Case cases[] = {
      {none, none, none, "a.example", false},
      {proxy, none, none, "a.example", true},
      {none, proxy, none, "a.example", true},
      {proxy, none, std::string(".example.com"), "example.com", false},
      {proxy, none, std::string(".example.com"), "s3.example.com", false},
      {proxy, none, std::string(".example.com"), "badexample.com", true},
      {proxy, none, std::string("other, *"), "a.example", false},
      {proxy, none, std::string("  example.com  ,x"), "example.com", false},
      {proxy, none, std::string("EXAMPLE.com"), "example.com", true},
      {proxy, none, std::string(",,"), "example.com", true},
  };
  for (const auto& c : cases) EXPECT_EQ(proxy_applies_to_host(c.https, c.all, c.no, c.host), c.via) << c.host;

  auto env = platform::fixed_environment({{"HTTPS_PROXY", ""}, {"https_proxy", "http://p:1"}, {"NO_PROXY", ""},
                                          {"no_proxy", "skip.example"}});
  EXPECT_TRUE(proxy_applies_from_environment(env, "a.example"));
  EXPECT_FALSE(proxy_applies_from_environment(env, "skip.example"));
  EXPECT_FALSE(proxy_applies_from_environment(platform::fixed_environment({{"HTTPS_PROXY", ""}}), "a.example"));

  platform::ResolvedAddress a;
  a.bytes = {198, 18, 0, 1};
  EXPECT_TRUE(is_proxy_mapped_address(a));
  a.bytes = {198, 19, 255, 255};
  EXPECT_TRUE(is_proxy_mapped_address(a));
  a.bytes = {198, 20, 0, 0};
  EXPECT_FALSE(is_proxy_mapped_address(a));
}

TEST(ProbeRulesTest, ConnectionCloseToken) {
  EXPECT_TRUE(connection_header_closes("close"));
  EXPECT_TRUE(connection_header_closes("CLOSE"));
  EXPECT_TRUE(connection_header_closes("keep-alive,  Close "));
  EXPECT_FALSE(connection_header_closes("keep-alive"));
  EXPECT_FALSE(connection_header_closes("closed"));
  EXPECT_FALSE(connection_header_closes("close\x01"));
  EXPECT_TRUE(connection_header_closes("\tclose"));
}

RegionalProbeState with_samples(std::vector<std::pair<std::uint64_t, std::size_t>> samples) {
  RegionalProbeState s;
  s.url = "https://r.example/";
  for (auto [ms, slot] : samples) s.samples.push_back({ms, slot});
  s.last_http_status = 200;
  return s;
}

TEST(ProbeRulesTest, RegionalSummaries) {
  auto five = summarize_regional_samples(with_samples({{10, 0}, {12, 1}, {11, 0}, {30, 1}, {14, 0}}), 999ms);
  ASSERT_TRUE(five.regional.has_value());
  EXPECT_EQ(five.regional->median_ms, 12u);
  EXPECT_EQ(five.regional->p90_ms, 30u);
  EXPECT_EQ(five.regional->samples, 5u);
  EXPECT_EQ(five.regional->connections, 2u);
  EXPECT_EQ(five.elapsed_ms, 10u);
  EXPECT_EQ(five.status, ProbeStatus::reachable);
  EXPECT_EQ(five.http_status, 200u);

  auto nine = summarize_regional_samples(
      with_samples({{9, 0}, {1, 1}, {8, 2}, {2, 0}, {7, 1}, {3, 2}, {6, 0}, {4, 1}, {5, 2}}), 0ms);
  EXPECT_EQ(nine.regional->median_ms, 5u);
  EXPECT_EQ(nine.regional->p90_ms, 9u);
  auto six = summarize_regional_samples(with_samples({{1, 0}, {2, 1}, {3, 0}, {4, 1}, {5, 0}, {6, 1}}), 0ms);
  EXPECT_EQ(six.regional->median_ms, 3u);
  EXPECT_EQ(six.regional->p90_ms, 6u);

  EXPECT_FALSE(summarize_regional_samples(with_samples({{1, 0}, {2, 1}, {3, 2}, {4, 0}}), 0ms).regional);
  auto one_slot = with_samples({{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}});
  auto no_measure = summarize_regional_samples(one_slot, 700ms);
  EXPECT_FALSE(no_measure.regional);
  EXPECT_EQ(no_measure.status, ProbeStatus::timeout);  // no events at all
  EXPECT_EQ(no_measure.elapsed_ms, 700u);

  // A 404 endpoint with a measurement reads "http_error".
  auto s404 = with_samples({{1, 0}, {2, 1}, {3, 2}, {4, 0}, {5, 1}});
  s404.last_http_status = 404;
  auto r404 = summarize_regional_samples(s404, 0ms);
  EXPECT_EQ(r404.status, ProbeStatus::http_error);
  EXPECT_EQ(r404.http_status, 404u);
  EXPECT_TRUE(r404.regional.has_value());
}

TEST(ProbeRulesTest, FailuresPickTheMostTellingStatusAndDropTheSlotsSamples) {
  RegionalProbeState s = with_samples({{5, 0}, {6, 1}, {7, 0}});
  record_client_failure(s, 0, {ProbeStatus::http_error, 503});
  ASSERT_EQ(s.samples.size(), 1u);
  EXPECT_EQ(s.samples[0].slot, 1u);
  EXPECT_FALSE(s.occupied[0]);
  record_client_failure(s, 1, {ProbeStatus::redirected, 302});
  auto r = summarize_regional_samples(s, 40ms);
  EXPECT_EQ(r.status, ProbeStatus::http_error);
  EXPECT_EQ(r.http_status, 503u);
  EXPECT_EQ(r.elapsed_ms, 40u);
  record_client_failure(s, 2, {ProbeStatus::connection_failed, std::nullopt});
  EXPECT_EQ(summarize_regional_samples(s, 40ms).status, ProbeStatus::connection_failed);
  record_client_failure(s, 2, {ProbeStatus::timeout, std::nullopt});
  EXPECT_EQ(summarize_regional_samples(s, 40ms).status, ProbeStatus::timeout);

  RegionalProbeState closed;
  for (std::size_t k = 0; k < 3; ++k) record_client_failure(closed, k, {ProbeStatus::probe_error, std::nullopt});
  auto c = summarize_regional_samples(closed, 40ms);
  EXPECT_EQ(c.status, ProbeStatus::probe_error);
  EXPECT_EQ(c.elapsed_ms, 0u);
  EXPECT_FALSE(c.http_status);
}

TEST(ProbeRulesTest, TraceRegion) {
  const std::pair<std::string, NetworkRegion> cases[] = {
      {"fl=1\r\nh=x\r\nloc=CN\r\nip=1\r\n", NetworkRegion::china_mainland},
      {"loc=US\n", NetworkRegion::other},
      {"loc=US", NetworkRegion::other},
      {"\n\nloc=JP\n", NetworkRegion::other},
      {"loc=cn\n", NetworkRegion::unknown},
      {"loc=USA\n", NetworkRegion::unknown},
      {"loc=\n", NetworkRegion::unknown},
      {"loc=U1\n", NetworkRegion::unknown},
      {"loc=xx\nloc=CN\n", NetworkRegion::unknown},
      {"colo=NRT\n", NetworkRegion::unknown},
      {"", NetworkRegion::unknown},
      {" loc=CN\n", NetworkRegion::unknown},
  };
  for (const auto& [text, region] : cases) EXPECT_EQ(parse_trace_region(text), region) << text;
}

TEST(ProbeRulesTest, DefaultEndpointsNameEveryTarget) {
  auto e = default_service_endpoints();
  for (std::size_t k = 0; k < kTargetKinds; ++k) {
    auto url = target_url(e, static_cast<NetworkTarget>(k));
    ASSERT_TRUE(url.has_value());
    EXPECT_TRUE(is_probe_url(*url)) << *url;
  }
  EXPECT_EQ(target_url(e, NetworkTarget::steam_download)->substr(url_host(*target_url(e, NetworkTarget::steam_download))->size() + 8),
            "/client/installer/SteamSetup.exe");
  EXPECT_EQ(target_url(ServiceEndpoints{}, NetworkTarget::vrchat_web), std::nullopt);
}

}  // namespace
}  // namespace telvo::project_manager::network
