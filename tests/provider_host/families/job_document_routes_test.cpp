// The "plan.", "record." and "inspection." families through their route tables over real store
// folders: strict list parameters, limit and offset clamps, filters, orders and summaries, reads,
// approval, the families' error answers, and the receipt of an avatar inspection run over a
// scripted bridge (the run itself: tests/unity_bridge/avatar_inspection_run_test.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "orchestrator/documents/job_documents.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "provider_host/families/shared/job_part.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/families/snapshot/capability_table.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_family_harness.hpp"
#include "provider_host/routing/route_test_support.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "unity_bridge/scripted_bridge.hpp"
#include "support/stored_task_end.hpp"

namespace telvo::provider_host {
RouteModulePtr make_plan_family(const RouteFacilities& facilities);
RouteModulePtr make_record_family(const RouteFacilities& facilities);
RouteModulePtr make_inspection_family(const RouteFacilities& facilities);
RouteModulePtr make_job_family(const RouteFacilities& facilities);
}  // namespace telvo::provider_host

namespace telvo::provider_host::test {
namespace {

namespace fs = std::filesystem;

class JobDocumentRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path production = dir / "production";
    facilities.parts.add<JobStoreFolders>(std::make_shared<JobStoreFolders>(
        JobStoreFolders{production / "recipes", production / "plans", production / "evidence",
                        production / "inspections", production / "records"}));
    facilities.clock = std::make_shared<testing::FakeClock>("2026-12-14T10:00:00.000Z");
  }

  json::Value send(const FamilyFactory& family, const std::string& method, const std::string& params_json,
                   const RouteFacilities* with = nullptr) {
    json::Object payload;
    if (!params_json.empty()) payload.insert("params", parse(params_json));
    held = json::Value(std::move(payload));
    return answer_by_family(family, with ? *with : facilities, RouteRequest{method, held, "req-1", "corr-1"});
  }

  void write_doc(const std::string& folder, const std::string& id, const std::string& json_text) {
    write_file(dir / "production" / folder / (id + ".json"), json_text + "\n");
  }

  // The listed ids (the summary's first member), in order.
  static std::string listed(const json::Value& answer) {
    std::string out;
    for (const json::Value& entry : answer.get("value")->get("entries")->as_array()) {
      if (!out.empty()) out += ",";
      const json::Value& first = entry.as_object().at_index(0).value;
      out += first.is_string() ? first.as_string() : compact(first);
    }
    return out;
  }

  testing::TempDir dir;
  RouteFacilities facilities;
  json::Value held;
};

TEST_F(JobDocumentRoutesTest, WithoutJobStoresEveryMethodIsUnavailable) {
  const RouteFacilities without;
  EXPECT_EQ(answer_code(send(make_plan_family, "plan.list", "", &without)), "telvo.plan.unavailable");
  EXPECT_EQ(answer_code(send(make_plan_family, "plan.other", "", &without)), "telvo.plan.unavailable");
  EXPECT_EQ(answer_code(send(make_record_family, "record.get", "", &without)), "telvo.record.unavailable");
  EXPECT_EQ(answer_code(send(make_inspection_family, "inspection.list", "", &without)),
            "telvo.inspection.unavailable");
  // With them, other names: plan unknown method, record and inspection unavailable.
  EXPECT_EQ(answer_code(send(make_plan_family, "plan.other", "")), "telvo.provider.unknown_method");
  EXPECT_EQ(answer_code(send(make_record_family, "record.other", "")), "telvo.record.unavailable");
  EXPECT_EQ(answer_code(send(make_inspection_family, "inspection.other", "")), "telvo.inspection.unavailable");
}

TEST_F(JobDocumentRoutesTest, PlanListFiltersOrdersAndPages) {
  write_doc("plans", "plan-9", R"({"planId":"plan-9","recipeId":"r1","status":"draft","title":"Dark Blue outfit"})");
  write_doc("plans", "plan-10", R"({"planId":"plan-10","recipeId":7,"status":"approved","approvedAt":"t"})");
  write_doc("plans", "plan-2", R"({"planId":"plan-2","recipeId":"r1","status":"approved","title":"ÉCLAIR"})");
  struct Case {
    std::string params, code, ids;
    std::uint64_t total = 0;
  };
  const Case cases[] = {
      {"", "ok", "plan-10,plan-2,plan-9", 3},
      {"null", "ok", "plan-10,plan-2,plan-9", 3},
      {"[]", "ok", "plan-10,plan-2,plan-9", 3},
      {R"({"limit":0})", "ok", "plan-10", 3},
      {R"({"limit":1000,"offset":1})", "ok", "plan-2,plan-9", 3},
      {R"({"limit":-5,"offset":"1"})", "ok", "plan-10,plan-2,plan-9", 3},
      {R"({"limit":1.5})", "ok", "plan-10,plan-2,plan-9", 3},
      {R"({"offset":7})", "ok", "", 3},
      {R"({"text":"blue"})", "ok", "plan-9", 1},
      {R"({"text":"éclair"})", "ok", "plan-2", 1},
      {R"({"text":5})", "ok", "plan-10,plan-2,plan-9", 3},
      {R"({"recipeId":"r1","status":"approved"})", "ok", "plan-2", 1},
      {R"({"recipeId":""})", "ok", "", 0},
      {R"({"page":1})", "telvo.plan.invalid_params", "", 0},
  };
  for (const Case& c : cases) {
    const json::Value answer = send(make_plan_family, "plan.list", c.params);
    ASSERT_EQ(answer_code(answer), c.code) << c.params;
    if (c.code != "ok") continue;
    EXPECT_EQ(listed(answer), c.ids) << c.params;
    EXPECT_EQ(answer.get("value")->get("total")->as_unsigned(), c.total) << c.params;
  }
  const json::Value all = send(make_plan_family, "plan.list", "");
  EXPECT_EQ(compact(all.get("value")->get("entries")->as_array()[0]),
            R"({"planId":"plan-10","recipeId":7,"status":"approved","approvedAt":"t"})");
  EXPECT_EQ(compact(all.get("value")->get("entries")->as_array()[2]),
            R"({"planId":"plan-9","recipeId":"r1","status":"draft","approvedAt":null})");
}

TEST_F(JobDocumentRoutesTest, PlanGetAndApprove) {
  write_doc("plans", "p-draft", R"({"planId":"p-draft","status":"draft","schemaVersion":"0.3"})");
  write_doc("plans", "p-old", R"({"planId":"p-old","status":"superseded"})");
  write_doc("plans", "p-bare", R"({"planId":"p-bare"})");
  const json::Value got = send(make_plan_family, "plan.get", R"({"planId":"p-bare","extra":1})");
  ASSERT_EQ(answer_code(got), "ok");
  EXPECT_EQ(compact(*got.get("value")), R"({"planId":"p-bare","planStatus":null,"planDocument":{"planId":"p-bare"}})");

  struct Case {
    std::string method, params, code;
  };
  // An id no file name can hold, and a plan that does not exist, are the request's faults, never
  // a broken store.
  const std::string long_id = R"({"planId":")" + std::string(1 << 20, 'a') + "\"}";
  const Case cases[] = {
      {"plan.get", R"({"planId":"none"})", "telvo.plan.not_found"},
      {"plan.get", R"({"planId":"a/b"})", "telvo.plan.invalid_params"},
      {"plan.get", long_id, "telvo.plan.invalid_params"},
      {"plan.get", R"({"planId":""})", "telvo.plan.invalid_params"},
      {"plan.get", "", "telvo.plan.invalid_params"},
      {"plan.approve", R"({"planId":"p-old"})", "telvo.plan.not_approvable"},
      {"plan.approve", R"({"planId":"none"})", "telvo.plan.not_found"},
      {"plan.approve", R"({"planId":"a/b"})", "telvo.plan.invalid_params"},
      {"plan.approve", long_id, "telvo.plan.invalid_params"},
      {"plan.approve", R"({"planId":3})", "telvo.plan.invalid_params"},
      {"plan.approve", R"({"planId":"p-draft"})", "ok"},
      {"plan.approve", R"({"planId":"p-draft"})", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer_code(send(make_plan_family, c.method, c.params)), c.code) << c.params;
  const json::Value approved = send(make_plan_family, "plan.get", R"({"planId":"p-draft"})");
  EXPECT_EQ(approved.get("value")->get("planStatus")->as_string(), "approved");

  // One malformed document fails every listing, not the reads of other ids.
  write_doc("plans", "broken", "{");
  EXPECT_EQ(answer_code(send(make_plan_family, "plan.list", "")), "telvo.plan.store_failed");
  EXPECT_EQ(answer_code(send(make_plan_family, "plan.get", R"({"planId":"p-bare"})")), "ok");
  EXPECT_EQ(answer_code(send(make_plan_family, "plan.get", R"({"planId":"broken"})")), "telvo.plan.store_failed");
  EXPECT_EQ(answer_code(send(make_plan_family, "plan.approve", R"({"planId":"broken"})")), "telvo.plan.store_failed");
}

TEST_F(JobDocumentRoutesTest, RecordListAndGet) {
  EXPECT_EQ(listed(send(make_record_family, "record.list", "")), "");  // no folder
  write_doc("records", "b-2", R"({"buildId":"b-2","planId":"p","status":"succeeded","recipeId":"r"})");
  write_doc("records", "b-1", R"({"buildId":"b-1","status":"failed","finishedAt":"t1"})");
  write_doc("records", "b-0", R"({"planId":"p"})");
  struct Case {
    std::string params, code, ids;
  };
  const Case cases[] = {
      {"", "ok", R"(null,b-1,b-2)"},
      {R"({"text":""})", "ok", R"(null,b-1,b-2)"},
      {R"({"text":"b"})", "ok", ""},
      {R"({"status":"succeeded"})", "ok", "b-2"},
      {R"({"recipeId":"r","limit":0})", "ok", "b-2"},
      {R"({"limit":500,"offset":2})", "ok", "b-2"},
      {R"({"buildId":"b-1"})", "telvo.record.invalid_params", ""},
  };
  for (const Case& c : cases) {
    const json::Value answer = send(make_record_family, "record.list", c.params);
    ASSERT_EQ(answer_code(answer), c.code) << c.params;
    if (c.code == "ok") {
      EXPECT_EQ(listed(answer), c.ids) << c.params;
    }
  }
  const json::Value got = send(make_record_family, "record.get", R"({"buildId":"b-1"})");
  EXPECT_EQ(compact(*got.get("value")),
            R"({"buildId":"b-1","recordDocument":{"buildId":"b-1","status":"failed","finishedAt":"t1"}})");
  write_doc("records", "broken", "{");
  const Case gets[] = {
      {"", "telvo.record.invalid_params", ""},
      {R"({"buildId":"broken"})", "telvo.record.store_failed", ""},
      {R"({"buildId":"none"})", "telvo.record.not_found", ""},
      {R"({"buildId":"a.b"})", "telvo.record.invalid_params", ""},
      {R"({"buildId":")" + std::string(1 << 20, 'b') + "\"}", "telvo.record.invalid_params", ""},
  };
  for (const Case& c : gets) EXPECT_EQ(answer_code(send(make_record_family, "record.get", c.params)), c.code) << c.params;
}

TEST_F(JobDocumentRoutesTest, InspectionListAndGet) {
  write_doc("inspections", "i-1", R"({"inspectionId":"i-1","avatarRef":{"ref":"a","label":"x"},"overallStatus":"pass","performedAt":"2026-01-02"})");
  write_doc("inspections", "i-2", R"({"inspectionId":"i-2","avatarRef":{"ref":"b"},"overallStatus":"warn","performedAt":"2026-01-02"})");
  write_doc("inspections", "i-3", R"({"inspectionId":"i-3","avatarRef":{"ref":"a"},"overallStatus":"fail","performedAt":"2026-01-03"})");
  struct Case {
    std::string params, code, ids;
  };
  const Case cases[] = {
      {"", "ok", "i-3,i-2,i-1"},
      {"null", "ok", "i-3,i-2,i-1"},
      {R"({"avatarRef":"a"})", "ok", "i-3,i-1"},
      {R"({"overallStatus":"warn"})", "ok", "i-2"},
      {R"({"overallStatus":5})", "ok", "i-3,i-2,i-1"},
      {R"({"limit":0,"offset":1})", "ok", "i-2"},
      {R"({"limit":"10","offset":-1})", "ok", "i-3,i-2,i-1"},
      {R"({"overallStatus":"error"})", "telvo.inspection.invalid_params", ""},
      {R"({"avatarRef":{"ref":"a"}})", "telvo.inspection.invalid_params", ""},
      {R"({"text":"a"})", "telvo.inspection.invalid_params", ""},
      {R"({"avatarRef":null})", "telvo.inspection.invalid_params", ""},
      {R"({"avatarRef":5})", "telvo.inspection.invalid_params", ""},
      {R"({"overallStatus":null})", "ok", "i-3,i-2,i-1"},
      {R"({"overallStatus":"PASS"})", "telvo.inspection.invalid_params", ""},
      {R"({"overallStatus":""})", "telvo.inspection.invalid_params", ""},
      {R"({"avatarRef":"b","overallStatus":["pass"]})", "ok", "i-2"},
      {R"([{"avatarRef":5}])", "ok", "i-3,i-2,i-1"},
  };
  for (const Case& c : cases) {
    const json::Value answer = send(make_inspection_family, "inspection.list", c.params);
    ASSERT_EQ(answer_code(answer), c.code) << c.params;
    if (c.code != "ok") continue;
    EXPECT_EQ(listed(answer), c.ids) << c.params;
    EXPECT_EQ(answer.get("value")->get("schemaVersion")->as_string(), "0.1");
  }
  const json::Value got = send(make_inspection_family, "inspection.get", R"({"inspectionId":"i-2"})");
  ASSERT_EQ(answer_code(got), "ok");
  EXPECT_EQ(got.get("value")->get("inspectionDocument")->get("overallStatus")->as_string(), "warn");
  const Case gets[] = {
      {R"({"inspectionId":"i-2","x":1})", "telvo.inspection.invalid_params", ""},
      {R"({"inspectionId":"none"})", "telvo.inspection.not_found", ""},
      {R"({"inspectionId":"a/b"})", "telvo.inspection.invalid_params", ""},
  };
  for (const Case& c : gets) {
    EXPECT_EQ(answer_code(send(make_inspection_family, "inspection.get", c.params)), c.code) << c.params;
  }
}

class InspectionRunTest : public JobDocumentRoutesTest {
 protected:
  void SetUp() override {
    JobDocumentRoutesTest::SetUp();
    bridge = std::make_shared<unity_bridge::testing::ScriptedBridge>();
    auto runs = std::make_shared<JobRunContext>();
    runs->bridge_runner = bridge;
    runs->project_root = dir / "project";
    runs->editor_version = "2022.3.22f1";
    facilities.parts.add<JobRunContext>(runs);
    store = orchestrator::open_task_store(dir / "tasks.db").value();
    facilities.runtimes.acquisition =
        orchestrator::open_task_runtime(store, std::make_shared<testing::FakeClock>(),
                                        std::make_shared<core::SequentialTaskIdGenerator>())
            .value();
    // The runtime and the warehouse's services: a configured warehouse.
    facilities.parts.add<WarehouseFacilities>(std::make_shared<WarehouseFacilities>());
  }

  static unity_bridge::UnityResult result_with(std::vector<orchestrator::Diagnostic> diagnostics,
                                               unity_bridge::UnityResultStatus status) {
    unity_bridge::UnityResult result;
    result.status = status;
    result.diagnostics = std::move(diagnostics);
    return result;
  }

  // The finished task row.
  orchestrator::StoredTask finished(const json::Value& answer) {
    const std::string id = answer.get("value")->get("taskId")->as_string();
    return telvo::testing::wait_for_stored_task_end(*store, id);
  }

  std::shared_ptr<unity_bridge::testing::ScriptedBridge> bridge;
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
};

TEST_F(InspectionRunTest, RequestRunRefusalsAndUnavailableBeforeParams) {
  RouteFacilities no_runtime = facilities;
  no_runtime.runtimes.acquisition = nullptr;
  EXPECT_EQ(answer_code(send(make_inspection_family, "inspection.requestRun", "5", &no_runtime)),
            "telvo.inspection.unavailable");
  RouteFacilities no_project = facilities;
  auto unrooted = std::make_shared<JobRunContext>(*facilities.part<JobRunContext>());
  unrooted->project_root.clear();
  no_project.parts.add<JobRunContext>(unrooted);
  EXPECT_EQ(answer_code(send(make_inspection_family, "inspection.requestRun",
                             R"({"avatarGlobalObjectId":"g","avatarRef":{"ref":"a"}})", &no_project)),
            "telvo.inspection.unavailable");
  EXPECT_TRUE(store->list_all_tasks().value().empty());
  for (const char* params : {"", "[]", R"({"avatarGlobalObjectId":"g","avatarRef":{"ref":"a","label":3}})",
                             R"({"avatarGlobalObjectId":"","avatarRef":{"ref":"a"}})",
                             R"({"avatarGlobalObjectId":"g","avatarRef":{"ref":""}})",
                             R"({"avatarGlobalObjectId":"g","avatarRef":{"ref":"a"},"x":1})"}) {
    EXPECT_EQ(answer_code(send(make_inspection_family, "inspection.requestRun", params)),
              "telvo.inspection.invalid_params")
        << params;
  }
  EXPECT_TRUE(bridge->seen.empty());
}

// The capability table and the routes follow one gating rule: the document methods with the job
// stores; the bridge runs with the stores, a warehouse's runtime and a project root.
TEST_F(InspectionRunTest, CapabilityTableAndRoutesGateAlike) {
  struct Method {
    FamilyFactory family;
    std::string name, operation_id;
  };
  const Method methods[] = {
      {make_plan_family, "plan.list", "inspection.queries"},
      {make_record_family, "record.list", "inspection.queries"},
      {make_inspection_family, "inspection.list", "inspection.queries"},
      {make_inspection_family, "inspection.requestRun", "inspection.requestRun"},
      {make_job_family, "job.execute", "inspection.requestRun"},
  };
  auto unrooted = std::make_shared<JobRunContext>(*facilities.part<JobRunContext>());
  unrooted->project_root.clear();
  for (int mask = 0; mask < 8; ++mask) {
    const bool stores = (mask & 1) != 0, warehouse = (mask & 2) != 0, project_root = (mask & 4) != 0;
    RouteFacilities f = facilities;
    if (!stores) f.parts.add<JobStoreFolders>(nullptr);
    if (warehouse) f.parts.add<WarehouseFacilities>(std::make_shared<WarehouseFacilities>());
    if (!warehouse) f.runtimes.acquisition = nullptr;
    if (!project_root) f.parts.add<JobRunContext>(unrooted);
    std::map<std::string, bool> table;
    const json::Value entries = build_capability_table(capability_services_of(f));
    for (const json::Value& entry : entries.as_array()) {
      table[entry.get("operationId")->as_string()] = entry.get("availability")->as_string() == "available";
    }
    EXPECT_EQ(table["inspection.queries"], stores) << mask;
    EXPECT_EQ(table["inspection.requestRun"], stores && warehouse && project_root) << mask;
    for (const Method& m : methods) {
      // Without params an open route refuses them; a closed one answers "unavailable" first.
      const std::string code = answer_code(send(m.family, m.name, "", &f));
      EXPECT_EQ(!code.ends_with(".unavailable"), table[m.operation_id]) << m.name << " " << mask << " " << code;
    }
  }
  EXPECT_TRUE(store->list_all_tasks().value().empty());
  EXPECT_TRUE(bridge->seen.empty());
}

// The answer is the task's receipt; the task runs with the request's avatar and the job context's
// project and editor, and its evidence is then listed and read through the family.
TEST_F(InspectionRunTest, RequestRunAnswersItsReceiptAndRunsInTheJobContext) {
  bridge->answers = {{unity_bridge::BridgeCommandKind::analyze_performance,
                      result_with({}, unity_bridge::UnityResultStatus::succeeded)}};
  const json::Value answer = send(make_inspection_family, "inspection.requestRun",
                                  R"({"avatarGlobalObjectId":"g-1","avatarRef":{"ref":"a","note":"x"}})");
  ASSERT_EQ(answer_code(answer), "ok") << compact(answer);
  const std::string task_id = answer.get("value")->get("taskId")->as_string();
  EXPECT_EQ(compact(*answer.get("value")), R"({"schemaVersion":"0.1","operation":"inspection.requestRun","taskId":")" +
                                               task_id + R"(","correlationId":"corr-1"})");
  const orchestrator::StoredTask task = finished(answer);
  ASSERT_EQ(task.state, orchestrator::TaskState::succeeded);
  EXPECT_EQ(task.correlation_id, "corr-1");
  const std::string id = task.result->get("inspectionId")->as_string();
  ASSERT_EQ(bridge->seen.size(), 5u);
  EXPECT_EQ(bridge->seen[0].payload.avatar_global_object_id, "g-1");
  EXPECT_EQ(bridge->projects[0], "inspection-" + id + "@" + (dir / "project").string());

  const json::Value stored = *send(make_inspection_family, "inspection.get", R"({"inspectionId":")" + id + "\"}")
                                  .get("value")
                                  ->get("inspectionDocument");
  EXPECT_EQ(compact(*stored.get("avatarRef")), R"({"ref":"a","note":"x"})");
  EXPECT_EQ(stored.get("bridge")->get("editorVersion")->as_string(), "2022.3.22f1");
  EXPECT_EQ(stored.get("performedAt")->as_string(), "2026-12-14T10:00:00.000Z");
  EXPECT_EQ(send(make_inspection_family, "inspection.list", "").get("value")->get("total")->as_unsigned(), 1u);
}

}  // namespace
}  // namespace telvo::provider_host::test
