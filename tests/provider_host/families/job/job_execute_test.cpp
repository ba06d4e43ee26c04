// "job.execute" over real store folders and a scripted editor: the route's refusals, its answer,
// and the task it submits, which runs the approved-plan job (the run itself is tested in
// tests/unity_bridge/job_run).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "orchestrator/tasks/runtime.hpp"
#include "provider_host/families/shared/job_part.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_family_harness.hpp"
#include "provider_host/routing/route_test_support.hpp"
#include "support/fake_clock.hpp"
#include "unity_bridge/job_run/approved_plan_job_fixture.hpp"
#include "support/stored_task_end.hpp"

namespace telvo::provider_host {
RouteModulePtr make_job_family(const RouteFacilities& facilities);
}  // namespace telvo::provider_host

namespace telvo::provider_host::test {
namespace {

class JobRouteTest : public unity_bridge::testing::ApprovedPlanJobFixture {
 protected:
  void SetUp() override {
    ApprovedPlanJobFixture::SetUp();
    store = orchestrator::open_task_store(dir / "tasks.db").value();
    facilities.clock = clock;
    facilities.parts.add<JobStoreFolders>(std::make_shared<JobStoreFolders>(
        JobStoreFolders{production / "recipes", production / "plans", production / "evidence",
                        production / "inspections", production / "records"}));
    facilities.runtimes.acquisition = orchestrator::open_task_runtime(store, std::make_shared<testing::FakeClock>(),
                                                                      std::make_shared<core::SequentialTaskIdGenerator>())
                                          .value();
    // The runtime and the warehouse's services: a configured warehouse.
    facilities.parts.add<WarehouseFacilities>(std::make_shared<WarehouseFacilities>());
    auto runs = std::make_shared<JobRunContext>();
    runs->bridge_runner = editor;
    runs->project_root = inputs.project_root;
    runs->editor_selection = inputs.editor_selection;
    facilities.parts.add<JobRunContext>(runs);
  }

  json::Value send(const std::string& method, const std::string& params, const RouteFacilities* with = nullptr) {
    json::Object payload;
    if (!params.empty()) payload.insert("params", parse(params));
    held = json::Value(std::move(payload));
    return answer_by_family(make_job_family, with ? *with : facilities, RouteRequest{method, held, "req-1", "corr-1"});
  }

  orchestrator::StoredTask finished(const std::string& id) {
    return telvo::testing::wait_for_stored_task_end(*store, id);
  }

  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  RouteFacilities facilities;
  json::Value held;
};

TEST_F(JobRouteTest, RefusalsAndUnavailableAnswers) {
  RouteFacilities no_stores = facilities;
  no_stores.parts.add<JobStoreFolders>(nullptr);
  RouteFacilities no_runtime = facilities;
  no_runtime.runtimes.acquisition = nullptr;
  // Without TELVO_PROJECT_ROOT a run would put its bridge files in the working folder.
  RouteFacilities no_project = facilities;
  auto unrooted = std::make_shared<JobRunContext>(*facilities.part<JobRunContext>());
  unrooted->project_root.clear();
  no_project.parts.add<JobRunContext>(unrooted);
  write_plan();
  struct Case {
    std::string name, method, params;
    const RouteFacilities* with;
    std::string code;
  };
  const Case cases[] = {
      {"no job stores", "job.execute", R"({"planId":"p-1"})", &no_stores, "telvo.job.unavailable"},
      {"no runtime, before params", "job.execute", "", &no_runtime, "telvo.job.unavailable"},
      {"no project root", "job.execute", R"({"planId":"p-1"})", &no_project, "telvo.job.unavailable"},
      {"no project root, before params", "job.execute", "", &no_project, "telvo.job.unavailable"},
      {"other method", "job.list", R"({"planId":"p-1"})", nullptr, "telvo.job.unavailable"},
      {"letter case", "job.Execute", R"({"planId":"p-1"})", nullptr, "telvo.job.unavailable"},
      {"no params", "job.execute", "", nullptr, "telvo.plan.invalid_params"},
      {"params array", "job.execute", "[]", nullptr, "telvo.plan.invalid_params"},
      {"empty id", "job.execute", R"({"planId":""})", nullptr, "telvo.plan.invalid_params"},
      {"numeric id", "job.execute", R"({"planId":5})", nullptr, "telvo.plan.invalid_params"},
      {"null id", "job.execute", R"({"planId":null})", nullptr, "telvo.plan.invalid_params"},
      {"params null", "job.execute", "null", nullptr, "telvo.plan.invalid_params"},
      // An id the plan store takes as none, as plan.approve calls it.
      {"id with a space", "job.execute", R"({"planId":"p 1"})", nullptr, "telvo.plan.invalid_params"},
      {"id with a slash", "job.execute", R"({"planId":"p/1"})", nullptr, "telvo.plan.invalid_params"},
      {"id of 129 characters", "job.execute", R"({"planId":")" + std::string(129, 'p') + R"("})", nullptr,
       "telvo.plan.invalid_params"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer_code(send(c.method, c.params, c.with)), c.code) << c.name;
  }
  EXPECT_TRUE(store->list_all_tasks().value().empty());
  EXPECT_TRUE(editor->seen.empty());
}

TEST_F(JobRouteTest, ExecuteAnswersTheTaskWhichStoresTheRecord) {
  write_plan();
  const json::Value answer = send("job.execute", R"({"planId":"p-1","other":true})");
  ASSERT_EQ(answer_code(answer), "ok") << compact(answer);
  const json::Value& value = *answer.get("value");
  const std::string task_id = value.get("taskId")->as_string();
  EXPECT_EQ(compact(value),
            R"({"schemaVersion":"0.5","operation":"job.execute","taskId":")" + task_id + R"(","correlationId":"corr-1"})");
  const orchestrator::StoredTask task = finished(task_id);
  EXPECT_EQ(task.state, orchestrator::TaskState::succeeded);
  EXPECT_EQ(task.correlation_id, "corr-1");
  ASSERT_TRUE(task.result.has_value());
  EXPECT_EQ(task.result->get("status")->as_string(), "succeeded");
  EXPECT_TRUE(stored_record(*task.result).is_object());

  // A second request of the same plan is a task of its own with a record of its own.
  const json::Value again = send("job.execute", R"({"planId":"p-1"})");
  const orchestrator::StoredTask second = finished(again.get("value")->get("taskId")->as_string());
  EXPECT_NE(second.task_id, task_id);
  EXPECT_NE(second.result->get("buildId")->as_string(), task.result->get("buildId")->as_string());
}

}  // namespace
}  // namespace telvo::provider_host::test
