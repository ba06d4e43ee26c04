// The network family through its route: payload and address checks before the probe, the
// unavailable answer without it, and the probe's answers wrapped under their keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "project_manager/network/network_probe.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_families.hpp"
#include "provider_host/routing/route_family_harness.hpp"
#include "support/fake_clock.hpp"

namespace telvo::provider_host {
RouteModulePtr make_network_family(const RouteFacilities& facilities);

namespace {

using namespace project_manager::network;

class ScriptedProbe final : public NetworkProbe {
 public:
  std::vector<std::vector<std::string>> website_calls;
  std::vector<WebsiteObservation> test_websites(const std::vector<std::string>& urls) override {
    website_calls.push_back(urls);
    std::vector<WebsiteObservation> out;
    for (const auto& url : urls) out.push_back(WebsiteObservation{url, orchestrator::ProbeStatus::reachable, 5, 200, {}});
    return out;
  }
  NetworkEndpointCheck check_network_endpoint(const std::vector<NetworkTarget>& targets, bool) override {
    NetworkEndpointCheck check;
    for (NetworkTarget target : targets) check.results.push_back({target, orchestrator::ProbeStatus::reachable, 1, 200});
    return check;
  }
};

class NetworkRoutesTest : public ::testing::Test {
 protected:
  json::Value call(const std::string& method, const std::string& params_json, bool with_probe = true,
                   const std::string& kind = "query") {
    RouteFacilities facilities;
    facilities.clock = std::make_shared<testing::FakeClock>();
    if (with_probe) facilities.parts.add<project_manager::network::NetworkProbe>(probe);
    json::Object payload;
    payload.insert("contractVersion", json::Value("0.1"));
    payload.insert("requestId", json::Value("r"));
    payload.insert("correlationId", json::Value("c"));
    payload.insert("kind", json::Value(kind));
    payload.insert("method", json::Value(method));
    payload.insert("params", json::parse_json_value_text(params_json).value());
    return test::answer_by_family(&make_network_family, facilities,
                                  RouteRequest{method, json::Value(std::move(payload)), "r", "c"});
  }
  static std::string code_of(const json::Value& answer) {
    const json::Value* error = answer.get("error");
    return error == nullptr ? "ok" : error->get("code")->as_string();
  }
  std::shared_ptr<ScriptedProbe> probe = std::make_shared<ScriptedProbe>();
};

std::string urls_json(const std::vector<std::string>& urls) {
  std::string out = R"({"urls":[)";
  for (std::size_t i = 0; i < urls.size(); ++i) out += (i ? ",\"" : "\"") + urls[i] + "\"";
  return out + "]}";
}

TEST_F(NetworkRoutesTest, WebsiteAddressesAndListBounds) {
  std::vector<std::string> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("https://site" + std::to_string(i) + ".example/");
  std::vector<std::string> thirteen = twelve;
  thirteen.push_back("https://more.example/");
  struct Case {
    std::string params;
    std::string code;
  };
  const Case cases[] = {
      {urls_json({}), "telvo.network.invalid_intent"},
      {urls_json(twelve), "ok"},
      {urls_json(thirteen), "telvo.network.invalid_intent"},
      {urls_json({"https://a.example:443/x"}), "ok"},
      {urls_json({"https://a.example/path?q=1"}), "ok"},
      {urls_json({"https://a.example:8443/"}), "telvo.network.invalid_intent"},
      {urls_json({"https://a.example/#top"}), "telvo.network.invalid_intent"},
      {urls_json({"https://user@a.example/"}), "telvo.network.invalid_intent"},
      {urls_json({"http://a.example/"}), "telvo.network.invalid_intent"},
      {urls_json({"https://a.example/ "}), "telvo.network.invalid_intent"},
      {urls_json({"https://a.example/", "https://a.example/"}), "telvo.network.invalid_intent"},
      {urls_json({"https://a.example/", "https://A.example/"}), "ok"},
      {R"({"urls":["https://a.example/"],"more":1})", "telvo.network.invalid_intent"},
  };
  for (const Case& c : cases) EXPECT_EQ(code_of(call("environment.testWebsites", c.params)), c.code) << c.params;
}

TEST_F(NetworkRoutesTest, ChecksComeBeforeTheProbeIsLookedAt) {
  const std::string intent = R"({"intent":{"route":"desktop_play","region":"auto"}})";
  struct Case {
    std::string method, params, kind;
    bool with_probe;
    std::string code;
  };
  const Case cases[] = {
      {"environment.checkNetwork", intent, "query", false, "telvo.network.unavailable"},
      {"environment.testWebsites", urls_json({"https://a.example/"}), "query", false, "telvo.network.unavailable"},
      {"environment.checkNetwork", intent, "Query", false, "telvo.network.invalid_intent"},
      {"environment.checkNetwork", intent, "command", true, "telvo.network.invalid_intent"},
      {"environment.checkNetwork", R"({"intent":{"route":"desktop_play","region":"auto","x":1}})", "query", false,
       "telvo.network.invalid_intent"},
      {"environment.checkNetwork", R"({"intent":{"route":"flying","region":"auto"}})", "query", true,
       "telvo.network.invalid_intent"},
  };
  for (const Case& c : cases) {
    const json::Value answer = call(c.method, c.params, c.with_probe, c.kind);
    EXPECT_EQ(code_of(answer), c.code) << c.method << " " << c.params << " " << c.kind;
    if (c.code == "telvo.network.unavailable") {
      EXPECT_EQ(answer.get("error")->get("category")->as_string(), "unavailable");
      EXPECT_EQ(answer.get("error")->get("messageKey")->as_string(), "errors.network.failed");
    }
  }
  EXPECT_TRUE(probe->website_calls.empty());
}

TEST_F(NetworkRoutesTest, AnswersWrapTheProbesRecords) {
  const json::Value websites = call("environment.testWebsites", urls_json({"https://b.example/", "https://a.example/"}));
  ASSERT_EQ(code_of(websites), "ok");
  const json::Array& tests = websites.get("value")->get("websiteTests")->as_array();
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(tests[0].get("url")->as_string(), "https://b.example/");
  ASSERT_EQ(probe->website_calls.size(), 1u);

  const json::Value report =
      call("environment.checkNetwork", R"({"intent":{"route":"pico_pcvr","region":"other"}})");
  ASSERT_EQ(code_of(report), "ok") << json::to_compact_string(report);
  const json::Value& network = *report.get("value")->get("networkReport");
  EXPECT_EQ(network.get("intent")->get("route")->as_string(), "pico_pcvr");
  EXPECT_FALSE(network.get("results")->as_array().empty());
}

}  // namespace
}  // namespace telvo::provider_host
