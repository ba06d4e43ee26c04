// The scenario family through its route: the catalogue and guidance without any service, the
// parameter forms of each method, the intent check before the service, and the check over a
// scripted deployment adapter.
#include <gtest/gtest.h>

#include <string>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/deployment/deployment_planning.hpp"
#include "provider_host/families/scenario.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_family_harness.hpp"
#include "support/fake_deployment_adapter.hpp"

namespace telvo::provider_host {
namespace scenario_test {

class ScenarioRoutesTest : public ::testing::Test {
 protected:
  // The answer of the family over `deployment` (none: absent) to one request; extra payload
  // members (a commandId, an empty requestId) are served all the same. An empty `params_json` or
  // `kind` leaves that member out.
  json::Value call(const std::string& method, const std::string& params_json, const std::string& kind = "query",
                   const std::string& request_id = "r") {
    json::Object payload;
    payload.insert("contractVersion", json::Value("0.1"));
    payload.insert("requestId", json::Value(request_id));
    payload.insert("correlationId", json::Value("c"));
    if (!kind.empty()) payload.insert("kind", json::Value(kind));
    payload.insert("method", json::Value(method));
    payload.insert("commandId", json::Value("extra"));
    if (!params_json.empty()) payload.insert("params", json::parse_json_value_text(params_json).value());
    std::shared_ptr<const orchestrator::DeploymentService> service = deployment;
    return test::answer_by_family([service](const RouteFacilities&) { return make_scenario_family_over(service); },
                                  RouteFacilities{}, RouteRequest{method, json::Value(std::move(payload)), request_id, "c"});
  }
  static std::string code_of(const json::Value& answer) {
    const json::Value* error = answer.get("error");
    return error == nullptr ? "ok" : error->get("code")->as_string();
  }
  std::shared_ptr<orchestrator::DeploymentService> deployment;
};

constexpr const char* kInvalid = "telvo.scenario.invalid_params";

TEST_F(ScenarioRoutesTest, ParameterFormsPerMethod) {
  struct Case {
    std::string method, params, kind, code;
  };
  const Case cases[] = {
      {"environment.listPlaySetups", R"({"schemaVersion":"0.2"})", "query", "ok"},
      {"environment.listPlaySetups", R"({"schemaVersion":"0.1"})", "query", kInvalid},
      {"environment.listPlaySetups", R"({"schemaVersion":0.2})", "query", kInvalid},
      {"environment.listPlaySetups", R"({"schemaVersion":"0.2","x":1})", "query", kInvalid},
      {"environment.listPlaySetups", R"({"schemaVersion":"0.2"})", "command", kInvalid},
      {"environment.listPlaySetups", R"("0.2")", "query", kInvalid},
      {"environment.getScenarioSop", R"({"schemaVersion":"0.1","scenario":{"scenario":"pico_pcvr"}})", "query", "ok"},
      {"environment.getScenarioSop", R"({"schemaVersion":"0.1","scenario":{"scenario":"pico_pcvr","connection":null}})",
       "query", "ok"},
      {"environment.getScenarioSop", R"({"schemaVersion":"0.1","scenario":"pico_pcvr"})", "query", kInvalid},
      {"environment.getScenarioSop", R"({"schemaVersion":"0.1","scenario":{"scenario":"pico_pcvr","x":1}})", "query",
       kInvalid},
      {"environment.getScenarioSop", R"({"schemaVersion":"0.1","selection":{"platform":"vrchat","device":"pc"}})",
       "query", kInvalid},
      {"environment.getScenarioSop", R"({"schemaVersion":"0.2","selection":{"platform":"vrchat","device":"pc"}})",
       "query", "ok"},
      {"environment.getScenarioSop", R"({"schemaVersion":"0.2","scenario":{"scenario":"pico_pcvr"}})", "query",
       kInvalid},
      {"environment.getScenarioSop", R"({"schemaVersion":"0.3","scenario":{"scenario":"pico_pcvr"}})", "query",
       kInvalid},
      {"environment.checkScenarioEnvironment", R"({"schemaVersion":"0.1"})", "query", kInvalid},
      {"environment.checkScenarioEnvironment", R"({"schemaVersion":"0.1","intent":{"purposes":[],"editorRoot":"/u"},"x":1})",
       "query", kInvalid},
      {"environment.checkScenarioEnvironment", R"({"schemaVersion":"0.1","intent":{"editorRoot":"/u","x":1}})", "query",
       kInvalid},
  };
  for (const Case& c : cases) {
    const json::Value answer = call(c.method, c.params, c.kind);
    EXPECT_EQ(code_of(answer), c.code) << c.method << " " << c.params << " " << json::to_compact_string(answer);
  }
  const json::Value refused = call("environment.listPlaySetups", "{}");
  EXPECT_EQ(refused.get("error")->get("messageKey")->as_string(), "errors.scenario.failed");
  EXPECT_EQ(refused.get("error")->get("category")->as_string(), "validation");
  // Served whatever the identity texts say.
  EXPECT_EQ(code_of(call("environment.listPlaySetups", R"({"schemaVersion":"0.2"})", "query", "")), "ok");
}

// Odd params and kinds: each is served, or refused with exactly the family's one invalid-params
// answer (the answer to `{}`), whatever the member that fails.
TEST_F(ScenarioRoutesTest, OddParamsAreServedOrGetTheOneRefusal) {
  struct Case {
    std::string method, params, kind;
    bool served;
  };
  const std::string sop = "environment.getScenarioSop";
  const std::string check = "environment.checkScenarioEnvironment";
  const std::string list = "environment.listPlaySetups";
  const std::string intent = R"({"purposes":["desktop_play"],"editorRoot":"/u"})";
  const Case cases[] = {
      {list, "", "query", false},
      {list, "null", "query", false},
      {list, "[]", "query", false},
      {list, R"(["0.2"])", "query", false},
      {list, R"({"schemaVersion":null})", "query", false},
      {list, R"({"schemaVersion":["0.2"]})", "query", false},
      {list, R"({"schemaVersion":"0.2"})", "", false},
      {list, R"({"schemaVersion":"0.2","schemaVersion":"0.2"})", "query", true},
      {sop, "", "query", false},
      {sop, R"(["0.1",{"scenario":"pico_pcvr"}])", "query", false},
      {sop, R"({"schemaVersion":"0.1","scenario":null})", "query", false},
      {sop, R"({"schemaVersion":"0.1","scenario":["pico_pcvr",null]})", "query", true},
      {sop, R"({"schemaVersion":"0.1","scenario":["pico_pcvr"]})", "query", false},
      {sop, R"({"schemaVersion":"0.1","scenario":{}})", "query", false},
      {sop, R"({"schemaVersion":"0.2","selection":null})", "query", false},
      {sop, R"({"schemaVersion":"0.2","selection":["vrchat","pc",null]})", "query", true},
      {sop, R"({"schemaVersion":"0.2","selection":{"platform":"vrchat","device":"pc","connection":null}})", "query",
       true},
      {sop, R"({"schemaVersion":null,"scenario":{"scenario":"pico_pcvr"}})", "query", false},
      {sop, R"({"scenario":{"scenario":"pico_pcvr"},"selection":{"platform":"vrchat","device":"pc"}})", "query", false},
      {sop,
       R"({"schemaVersion":"0.1","scenario":{"scenario":"pico_pcvr"},"selection":{"platform":"vrchat","device":"pc"}})",
       "query", false},
      {sop, R"({"schemaVersion":"0.1","scenario":{"scenario":"pico_pcvr"}})", "command", false},
      {sop, R"({"schemaVersion":"0.1"})", "query", false},
      {check, "", "query", false},
      {check, "null", "query", false},
      {check, R"({"schemaVersion":"0.1","intent":null})", "query", false},
      {check, R"({"schemaVersion":"0.1","intent":"x"})", "query", false},
      {check, R"({"schemaVersion":"0.2","intent":)" + intent + "}", "query", false},
      {check, R"({"schemaVersion":null,"intent":)" + intent + "}", "query", false},
      {check, R"({"intent":)" + intent + R"(,"x":1})", "query", false},
      {check, R"({"schemaVersion":"0.1","intent":)" + intent + "}", "command", false},
      {check, R"({"schemaVersion":"0.1","intent":)" + intent + "}", "", false},
  };
  const std::string refusal = json::to_compact_string(call(list, "{}"));
  for (const Case& c : cases) {
    const json::Value answer = call(c.method, c.params, c.kind);
    const std::string text = json::to_compact_string(answer);
    if (c.served) {
      EXPECT_EQ(code_of(answer), "ok") << c.method << " " << c.params << " " << text;
    } else {
      EXPECT_EQ(text, refusal) << c.method << " " << c.params << " kind " << c.kind;
    }
  }
}

TEST_F(ScenarioRoutesTest, DocumentsAreAnsweredUnwrapped) {
  const json::Value catalogue = call("environment.listPlaySetups", R"({"schemaVersion":"0.2"})");
  EXPECT_EQ(catalogue.get("value")->get("schemaVersion")->as_string(), "telvo.scenario-environment/v0.2");
}

TEST_F(ScenarioRoutesTest, TheIntentCheckComesBeforeTheService) {
  const std::string bad_intent = R"({"schemaVersion":"0.1","intent":{"purposes":[],"editorRoot":"C:\\Unity"}})";
  const std::string good_intent =
      R"({"schemaVersion":"0.1","intent":{"purposes":["desktop_play"],"editorRoot":"C:\\Unity"}})";
  const json::Value invalid = call("environment.checkScenarioEnvironment", bad_intent);
  EXPECT_EQ(code_of(invalid), "telvo.deployment.invalid_intent");
  EXPECT_EQ(invalid.get("error")->get("messageKey")->as_string(), "errors.scenario.failed");
  const json::Value unavailable = call("environment.checkScenarioEnvironment", good_intent);
  EXPECT_EQ(code_of(unavailable), "telvo.scenario.unavailable");
  EXPECT_EQ(unavailable.get("error")->get("category")->as_string(), "unavailable");

  auto adapter = std::make_shared<telvo::test::FakeDeploymentAdapter>();
  deployment = orchestrator::new_deployment_service(adapter, nullptr);
  const json::Value checked = call("environment.checkScenarioEnvironment", good_intent);
  ASSERT_EQ(code_of(checked), "ok") << json::to_compact_string(checked);
  EXPECT_EQ(checked.get("value")->get("schemaVersion")->as_string(), "telvo.scenario-environment/v0.1");
  EXPECT_FALSE(adapter->calls.empty());
}

}  // namespace scenario_test
}  // namespace telvo::provider_host
