// The deployment family through its route: payload checks, the service looked at before the
// parameters, the printable command id, the plan answer, the execution receipt and a refused
// execution passing its whole error record.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/json_write.hpp"
#include "orchestrator/deployment/deployment_planning.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "provider_host/families/shared/environment_payload.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_deployment_adapter.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host {
RouteModulePtr make_deployment_family(const RouteFacilities& facilities);

namespace deployment_test {

using test::code_of;
using test::environment_payload;

constexpr const char* kInvalid = "telvo.deployment.invalid_intent";
const std::string kIntent = R"({"purposes":["desktop_play"],"editorRoot":"C:\\Unity"})";
const std::string kPlanParams = R"({"intent":)" + kIntent + "}";
const std::string kDigest(64, 'a');
const std::string kExecuteParams = R"({"intent":)" + kIntent + R"(,"confirmedDigest":")" + kDigest + R"("})";

class DeploymentRoutesTest : public ::testing::Test {
 protected:
  DeploymentRoutesTest() {
    auto tasks = orchestrator::open_task_store(dir / "tasks.db");
    EXPECT_TRUE(tasks.has_value());
    auto opened = orchestrator::open_task_runtime(*tasks, std::make_shared<telvo::testing::FakeClock>(),
                                                  std::make_shared<telvo::testing::FakeTaskIdGenerator>());
    EXPECT_TRUE(opened.has_value());
    runtime = *opened;
    service = orchestrator::new_deployment_service(adapter, runtime);
  }

  ~DeploymentRoutesTest() override {
    // Started deployments end before the adapter goes.
    for (int i = 0; i < 500; ++i) {
      auto active = runtime->list_active_runtime_tasks();
      if (!active.has_value() || active->empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  json::Value call(const json::Value& payload, bool with_service = true) {
    RouteFacilities facilities;
    if (with_service) facilities.parts.add<orchestrator::DeploymentService>(service);
    return test::answer_payload(&make_deployment_family, facilities, payload);
  }

  telvo::testing::TempDir dir;
  std::shared_ptr<telvo::test::FakeDeploymentAdapter> adapter = std::make_shared<telvo::test::FakeDeploymentAdapter>();
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
  std::shared_ptr<orchestrator::DeploymentService> service;
};

TEST_F(DeploymentRoutesTest, RequestChecksAndTheirOrder) {
  struct Case {
    std::string method, kind, params;
    std::optional<std::string> command_id;
    bool with_service;
    std::string code;
  };
  const Case cases[] = {
      {"environment.planDeployment", "query", kPlanParams, {}, true, "ok"},
      {"environment.planDeployment", "query", kPlanParams, "c", true, kInvalid},
      {"environment.planDeployment", "Query", kPlanParams, {}, true, kInvalid},
      {"environment.planDeployment", "query", R"({"intent":{"purposes":"x"}})", {}, true, kInvalid},
      {"environment.planDeployment", "query", R"({"intent":{"purposes":"x"}})", {}, false,
       "telvo.deployment.unavailable"},
      {"environment.planDeployment", "query", kPlanParams, {}, false, "telvo.deployment.unavailable"},
      {"environment.planDeployment", "query", "absent", {}, false, kInvalid},
      {"environment.executeDeployment", "command", kExecuteParams, {}, true, kInvalid},
      {"environment.executeDeployment", "query", kExecuteParams, "c", true, kInvalid},
      {"environment.executeDeployment", "command", R"({"intent":)" + kIntent + "}", "c", true, kInvalid},
      {"environment.executeDeployment", "command",
       R"({"intent":)" + kIntent + R"(,"confirmedDigest":")" + kDigest + R"(","x":1})", "c", true, kInvalid},
      {"environment.executeDeployment", "command", kExecuteParams, "tab\there", true,
       "telvo.deployment.invalid_confirmation"},
      {"environment.executeDeployment", "command", kExecuteParams, "line\nbreak", true,
       "telvo.deployment.invalid_confirmation"},
      {"environment.executeDeployment", "command", kExecuteParams, std::string(129, 'a'), true,
       "telvo.deployment.invalid_confirmation"},
      {"environment.executeDeployment", "command", kExecuteParams, "blanks / slashes \xC3\xA9", true, "ok"},
  };
  for (const Case& c : cases) {
    const json::Value answer = call(environment_payload(c.method, c.kind, c.params, c.command_id), c.with_service);
    EXPECT_EQ(code_of(answer), c.code) << c.method << " " << c.params << " " << c.command_id.value_or("-");
    if (c.code != "ok") {
      const json::Value& error = *answer.get("error");
      EXPECT_EQ(error.get("contractVersion")->as_string(), "0.1");
      EXPECT_EQ(error.get("messageKey")->as_string(), "errors.deployment.failed");
    }
  }
}

TEST_F(DeploymentRoutesTest, PlanAnswersTheDocument) {
  const json::Value answer = call(environment_payload("environment.planDeployment", "query", kPlanParams));
  ASSERT_EQ(code_of(answer), "ok");
  const json::Value& plan = *answer.get("value")->get("deploymentPlan");
  EXPECT_EQ(plan.get("schemaVersion")->as_string(), "telvo.environment-deployment/v0.1");
  EXPECT_EQ(plan.get("digest")->as_string().size(), 64u);
  // The plan's own failure code.
  const json::Value refused = call(environment_payload("environment.planDeployment", "query",
                                                       R"({"intent":{"purposes":[],"editorRoot":"C:\\Unity"}})"));
  EXPECT_EQ(code_of(refused), "telvo.deployment.invalid_intent");
  EXPECT_EQ(refused.get("error")->get("category")->as_string(), "validation");
}

TEST_F(DeploymentRoutesTest, ExecutionReceiptAndRefusal) {
  const json::Value accepted = call(environment_payload("environment.executeDeployment", "command", kExecuteParams, "d-1"));
  ASSERT_EQ(code_of(accepted), "ok");
  const json::Value& receipt = *accepted.get("value");
  // The receipt's members in their order; the task id closes it.
  EXPECT_TRUE(json::to_compact_string(receipt).starts_with(
      R"({"schemaVersion":"telvo.environment-deployment/v0.1","operation":"environment.executeDeployment",)"
      R"("correlationId":"c","taskId":")"))
      << json::to_compact_string(receipt);
  EXPECT_EQ(receipt.get("correlationId")->as_string(), "c");
  EXPECT_FALSE(receipt.get("taskId")->as_string().empty());

  // A malformed digest is refused by the execution: its whole record under `error`.
  const json::Value refused = call(environment_payload(
      "environment.executeDeployment", "command", R"({"intent":)" + kIntent + R"(,"confirmedDigest":"abc"})", "d-2"));
  ASSERT_EQ(code_of(refused), "telvo.deployment.invalid_confirmation");
  const json::Value& error = *refused.get("error");
  EXPECT_NE(error.get("schemaVersion"), nullptr);
  EXPECT_EQ(error.get("contractVersion"), nullptr);
  EXPECT_EQ(refused.get("ok")->as_bool(), false);
  EXPECT_EQ(refused.get("requestId")->as_string(), "r");
}

}  // namespace deployment_test
}  // namespace telvo::provider_host
