// The environment and tools service as the host builds it from the environment settings: the
// deployment service behind the deployment and scenario routes, the environment reader behind
// the environment snapshot, the tool tables and the manager scan; none of them without the
// settings.
#include <gtest/gtest.h>

#include <string>

#include "bdl_store/bdl_store.hpp"
#include "core/json_parse.hpp"
#include "provider_host/host/dispatch.hpp"
#include "provider_host/host/host.hpp"
#include "provider_host/protocol/request_frames.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host {
namespace {

class EnvironmentHostWiringTest : public ::testing::Test {
 protected:
  StartedHost start(bool with_environment) {
    HostInputs in;
    in.task_database = dir.path() / "data" / "tasks.db";
    in.bdl_store = bdl_store::open_bdl_store(dir.path() / "data" / "bdl" / "bdl.db").value();
    if (with_environment) {
      EnvironmentSettings environment;
      environment.editors_root = dir.path() / "editors";
      environment.env = platform::fixed_environment({{"HOME", (dir.path() / "home").string()}});
      in.environment = environment;
    }
    auto started = start_host(in);
    if (!started.has_value()) ADD_FAILURE() << started.error().to_string();
    return std::move(started).value();
  }

  static json::Value request(ProviderHost& host, const std::string& method, const std::string& kind,
                             const std::string& params) {
    json::Object payload;
    payload.insert("contractVersion", json::Value("0.1"));
    payload.insert("requestId", json::Value("r"));
    payload.insert("correlationId", json::Value("c"));
    payload.insert("kind", json::Value(kind));
    payload.insert("method", json::Value(method));
    payload.insert("params", json::parse_json_value_text(params).value());
    auto outcome = dispatch_frame(host, test::request_frame(json::Value(std::move(payload)), *host.routes));
    EXPECT_TRUE(outcome.has_value());
    return outcome.has_value() ? test::outcome_payload(*outcome) : json::Value();
  }

  static std::string code_of(const json::Value& answer) {
    const json::Value* error = answer.get("error");
    return error == nullptr ? "ok" : error->get("code")->as_string();
  }

  testing::TempDir dir;
};

const std::string kIntent = R"({"purposes":["desktop_play"],"editorRoot":"C:\\Unity"})";

TEST_F(EnvironmentHostWiringTest, EnvironmentSettingsBuildTheServices) {
  StartedHost started = start(true);
  ProviderHost& host = *started.host;
  const json::Value plan = request(host, "environment.planDeployment", "query", R"({"intent":)" + kIntent + "}");
  ASSERT_EQ(code_of(plan), "ok");
  EXPECT_EQ(plan.get("value")->get("deploymentPlan")->get("schemaVersion")->as_string(),
            "telvo.environment-deployment/v0.1");
  EXPECT_EQ(code_of(request(host, "environment.checkScenarioEnvironment", "query",
                            R"({"schemaVersion":"0.1","intent":)" + kIntent + "}")),
            "ok");
  const json::Value snapshot = request(host, "environment.getSnapshot", "query", "{}");
  ASSERT_EQ(code_of(snapshot), "ok");
  EXPECT_EQ(snapshot.get("value")->get("items")->as_array().size(), 23u);
  EXPECT_EQ(code_of(request(host, "tools.observeInstaller", "query", R"({"toolId":"vrcx"})")), "ok");
  EXPECT_EQ(code_of(request(host, "environment.inspectManagerApps", "query", "{}")), "ok");
}

TEST_F(EnvironmentHostWiringTest, WithoutTheSettingsTheServicesAreAbsent) {
  StartedHost started = start(false);
  ProviderHost& host = *started.host;
  EXPECT_EQ(code_of(request(host, "environment.planDeployment", "query", R"({"intent":)" + kIntent + "}")),
            "telvo.deployment.unavailable");
  EXPECT_EQ(code_of(request(host, "environment.checkScenarioEnvironment", "query",
                            R"({"schemaVersion":"0.1","intent":)" + kIntent + "}")),
            "telvo.scenario.unavailable");
  const json::Value snapshot = request(host, "environment.getSnapshot", "query", "{}");
  ASSERT_EQ(code_of(snapshot), "ok");
  EXPECT_TRUE(snapshot.get("value")->get("items")->as_array().empty());
  EXPECT_EQ(code_of(request(host, "tools.observeConnection", "query", R"({"toolId":"vrchat"})")),
            "telvo.external_tool.unavailable");
  EXPECT_EQ(code_of(request(host, "environment.inspectManagerApps", "query", "{}")),
            "telvo.manager_apps.unavailable");
}

}  // namespace
}  // namespace telvo::provider_host
