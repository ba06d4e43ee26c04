// The "production." family through its route table: the params each method reads, the answers it
// shapes of the production service's results (unity_bridge/production_service.hpp, whose own
// suite checks the work), the codes its refusals become, and build records; the material
// execution is a scripted stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/json_write.hpp"
#include "orchestrator/build_record.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_host/families/production/production.hpp"
#include "provider_host/families/shared/material_part.hpp"
#include "provider_host/host/census.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_family_harness.hpp"
#include "provider_host/routing/route_test_support.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/unity_package.hpp"
#include "unity_bridge/production_commands.hpp"

namespace telvo::provider_host::test {
namespace production_test {

namespace fs = std::filesystem;
using orchestrator::TaskState;
using unity_bridge::production_task_id;

class ProductionRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = orchestrator::open_task_store(dir / "tasks.db").value();
    clock = std::make_shared<testing::FakeClock>("2026-12-14T10:00:00.000Z");
    auto environment = std::make_shared<unity_bridge::MaterialEnvironment>();
    environment->records_dir = dir / "records";
    environment->clock = clock;
    material = std::make_shared<MaterialExecutionHost>(environment);
    material->execute_plan = [this](const auto&, const unity_bridge::MaterialExecutionRequest& request,
                                    const fs::path&, const unity_bridge::MaterialTargetProject&, const fs::path&,
                                    const unity_bridge::MaterialCancelFlag&) {
      ++runs;
      unity_bridge::MaterialExecutionOutcome outcome;
      outcome.plan_id = request.plan.plan_id;
      outcome.status = unity_bridge::MaterialTaskStatus::failed;
      outcome.reason = "telvo.material.import_failed";
      return outcome;
    };
    facilities.store = store;
    facilities.clock = clock;
    facilities.parts.add<MaterialExecutionHost>(material);
    facilities.instance_id = "provider-test";
    source = dir / "source";
    testing::write_unity_package(source / "Outfit.unitypackage",
                                 {{"guid1/pathname", "Assets/Outfit/a.mat"}, {"guid1/asset", "m"}});
    project = dir / "proj";
    write_file(project / "Assets" / "x.txt", "x");
  }

  void TearDown() override { wait_until_idle(); }

  // Runs started by decisions end before the folders go.
  void wait_until_idle() {
    for (int i = 0; i < 6000; ++i) {
      if (material->running.lock_or_fatal()->empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "material runs did not end";
  }

  json::Value send(const std::string& method, const std::string& params, const std::string& command_id = "",
                   const RouteFacilities* with = nullptr) {
    json::Object payload;
    if (!command_id.empty()) payload.insert("commandId", json::Value(command_id));
    if (!params.empty()) payload.insert("params", parse(params));
    held_payload = json::Value(std::move(payload));
    return answer_by_family(make_production_family, with ? *with : facilities,
                            RouteRequest{method, held_payload, "req-1", "corr-1"});
  }

  std::string start_params(const std::string& folder) const {
    return R"({"sourceFolder":")" + json_escaped(folder) + R"(","projectRoot":")" + json_escaped_path(project) +
           R"(","artifactOutputRoot":")" + json_escaped_path(dir / "artifacts") + R"(","projectId":"proj-1"})";
  }

  // A new inspection's id.
  std::string inspect(const std::string& command_id) {
    const json::Value answer = send("production.startInspection", start_params(source.string()), command_id);
    EXPECT_EQ(answer_code(answer), "ok") << compact(answer);
    return answer.get("value")->get("inspectionId")->as_string();
  }

  // A new plan's answer value.
  json::Value plan(const std::string& inspection_id, const std::string& mode, const std::string& command_id) {
    const json::Value answer = send("production.requestPlan",
                                    R"({"inspectionId":")" + inspection_id + R"(","mode":")" + mode + "\"}", command_id);
    EXPECT_EQ(answer_code(answer), "ok") << compact(answer);
    return answer.get("value") ? *answer.get("value") : json::Value();
  }

  orchestrator::StoredTask task(const std::string& id) {
    auto row = store->load_task(id);
    EXPECT_TRUE(row && *row) << id;
    return row && *row ? **row : orchestrator::StoredTask{};
  }

  std::size_t task_count() { return store->list_all_tasks().value().size(); }

  testing::TempDir dir;
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  std::shared_ptr<testing::FakeClock> clock;
  std::shared_ptr<MaterialExecutionHost> material;
  RouteFacilities facilities;
  fs::path source, project;
  json::Value held_payload;
  std::atomic<int> runs{0};
};

TEST_F(ProductionRoutesTest, UnavailableWithoutMaterialEnvironmentUnknownMethodWithIt) {
  RouteFacilities without = facilities;
  without.parts.add<MaterialExecutionHost>(nullptr);
  for (const char* method : {"production.getPlan", "production.nope"}) {
    EXPECT_EQ(answer_code(send(method, "{}", "", &without)), "telvo.production.unavailable") << method;
  }
  EXPECT_EQ(answer_code(send("production.nope", "{}")), "telvo.provider.unknown_method");
}

TEST_F(ProductionRoutesTest, StartInspectionRefusalsWriteNothing) {
  struct Case {
    std::string params, command_id, code;
  };
  const std::string good = start_params(source.string());
  const Case cases[] = {
      {R"({"sourceFolder":"a","projectRoot":"b","artifactOutputRoot":"c","projectId":7})", "", "invalid_params"},
      {R"({"sourceFolder":"a","projectRoot":"b","artifactOutputRoot":"c","projectId":7})", "c-1", "invalid_params"},
      {R"({"sourceFolder":"","projectRoot":"b","artifactOutputRoot":"c","projectId":"p"})", "c-1", "invalid_params"},
      {good, "", "invalid_command"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer_code(send("production.startInspection", c.params, c.command_id)), "telvo.production." + c.code)
        << c.params;
  }
  // A command id of another JSON type reads as the empty text.
  json::Object payload;
  payload.insert("commandId", json::Value(std::uint64_t{5}));
  payload.insert("params", parse(good));
  held_payload = json::Value(std::move(payload));
  EXPECT_EQ(answer_code(answer_by_family(make_production_family, facilities,
                                         RouteRequest{"production.startInspection", held_payload, "r", "c"})),
            "telvo.production.invalid_command");
  EXPECT_EQ(task_count(), 0u);
}

TEST_F(ProductionRoutesTest, InspectionIsKeptReplayedAndReadBack) {
  const json::Value first = send("production.startInspection", start_params(source.string()), "cmd-1");
  ASSERT_EQ(answer_code(first), "ok") << compact(first);
  const json::Value& value = *first.get("value");
  const std::string id = value.get("inspectionId")->as_string();
  EXPECT_TRUE(id.starts_with("insp-"));
  EXPECT_EQ(value.get("task")->get("taskId")->as_string(), production_task_id("cmd-1"));
  EXPECT_EQ(value.get("task")->get("state")->as_string(), "succeeded");
  EXPECT_EQ(compact(*value.get("task")->get("result")), R"({"inspectionId":")" + id + "\"}");

  // The replay answers the stored task only and writes nothing.
  const json::Value replay = send("production.startInspection", start_params(source.string()), "cmd-1");
  ASSERT_EQ(answer_code(replay), "ok");
  EXPECT_EQ(replay.get("value")->get("inspectionId"), nullptr);
  EXPECT_EQ(compact(*replay.get("value")->get("task")), compact(*value.get("task")));

  // The same command id with another object, or with another production method, is a conflict.
  EXPECT_EQ(answer_code(send("production.startInspection", start_params((dir / "other").string()), "cmd-1")),
            "telvo.command.id_conflict");
  EXPECT_EQ(answer_code(send("production.requestPlan", R"({"inspectionId":")" + id + R"(","mode":"local_reusable_vpm"})",
                             "cmd-1")),
            "telvo.command.id_conflict");

  const json::Value read = send("production.getInspection", R"({"inspectionId":")" + id + "\"}");
  ASSERT_EQ(answer_code(read), "ok") << compact(read);
  EXPECT_EQ(read.get("value")->get("taskId")->as_string(), production_task_id("cmd-1"));
  EXPECT_EQ(read.get("value")->get("state")->as_string(), "succeeded");
  EXPECT_EQ(read.get("value")->get("inspection")->get("inspectionId")->as_string(), id);

  EXPECT_EQ(answer_code(send("production.getPlan", R"({"planId":")" + id + "\"}")), "telvo.production.record_not_found");
  EXPECT_EQ(answer_code(send("production.getInspection", R"({"inspectionId":3})")), "telvo.production.invalid_params");
  EXPECT_EQ(task_count(), 1u);
}

// While its handler works, an accepted inspection or plan blocks a stop like a decision's run;
// once answered it no longer does.
TEST_F(ProductionRoutesTest, CommandUnderWayCountsInTheShutdownCensus) {
  const unity_bridge::ProductionContext context{store, clock, material, "provider-test", {}};
  auto accepted = unity_bridge::accept_production_command(context, "production.startInspection", "cmd-9", "c",
                                                          parse(R"({"kind":"production.startInspection"})"));
  ASSERT_TRUE(accepted.has_value());
  const auto* command = std::get_if<unity_bridge::AcceptedCommand>(&*accepted);
  ASSERT_NE(command, nullptr);
  const ShutdownServices census{store, clock, "provider-test", {}, material, nullptr};
  {
    const unity_bridge::RunningCommandEntry in_flight(context, command->task_id);
    const json::Array blocking = collect_running_tasks(census).value();
    ASSERT_EQ(blocking.size(), 1u);
    EXPECT_EQ(compact(blocking[0]), R"({"taskId":")" + command->task_id + R"(","revision":3,"state":"running"})");
  }
  EXPECT_TRUE(collect_running_tasks(census).value().empty());

  inspect("cmd-10");
  EXPECT_TRUE(material->running.lock_or_fatal()->empty());
  EXPECT_TRUE(collect_running_tasks(census).value().empty());
}

// The stage's error is the task's; the answer is the family's code, the replay shows the task.
TEST_F(ProductionRoutesTest, FailedInspectionAnswersStageFailed) {
  const json::Value answer = send("production.startInspection", start_params((dir / "missing").string()), "cmd-2");
  EXPECT_EQ(answer_code(answer), "telvo.production.stage_failed");
  EXPECT_EQ(answer.get("error")->get("messageKey")->as_string(), "errors.production.stageFailed");
  EXPECT_EQ(answer.get("error")->get("category")->as_string(), "external_failure");
  const orchestrator::StoredTask failed = task(production_task_id("cmd-2"));
  ASSERT_TRUE(failed.error.has_value());
  const json::Value replay = send("production.startInspection", start_params((dir / "missing").string()), "cmd-2");
  EXPECT_EQ(replay.get("value")->get("task")->get("error")->get("code")->as_string(), failed.error->code);
}

TEST_F(ProductionRoutesTest, RequestPlanAnswersBothIdsAndTheRevision) {
  const std::string inspection = inspect("cmd-i");
  const json::Value made = plan(inspection, "local_reusable_vpm", "cmd-p");
  const std::string plan_id = made.get("planId")->as_string();
  EXPECT_TRUE(plan_id.starts_with("plan-"));
  EXPECT_EQ(made.get("revision")->as_unsigned(), made.get("task")->get("revision")->as_unsigned());
  const std::string own_id = made.get("task")->get("result")->get("planId")->as_string();
  for (const std::string& asked : {plan_id, own_id}) {
    const json::Value read = send("production.getPlan", R"({"planId":")" + asked + "\"}");
    ASSERT_EQ(answer_code(read), "ok") << compact(read);
    EXPECT_EQ(read.get("value")->get("taskId")->as_string(), production_task_id("cmd-p"));
    EXPECT_EQ(read.get("value")->get("plan")->get("planId")->as_string(), asked);
  }
  // The replay answers the task alone; refusals of the service keep their codes.
  const json::Value replay = send("production.requestPlan",
                                  R"({"inspectionId":")" + inspection + R"(","mode":"local_reusable_vpm"})", "cmd-p");
  ASSERT_EQ(answer_code(replay), "ok");
  EXPECT_EQ(replay.get("value")->get("planId"), nullptr);
  EXPECT_EQ(replay.get("value")->get("revision"), nullptr);
  ASSERT_TRUE(store->insert_task_with_accepted_event({"t-0", "c", "2026-12-14T09:00:00.000Z"}));
  ASSERT_TRUE(store->insert_production_domain_record("insp-9", "inspection", "t-0", "{}",
                                                     R"({"sourceFolder":"s","projectRoot":"r"})", "x"));
  ASSERT_TRUE(store->insert_production_domain_record("insp-8", "inspection", "t-0", "{}",
                                                     R"({"sourceFolder":"s","projectRoot":"r","projectId":"p"})", "x"));
  struct Case {
    std::string params, code;
  };
  const Case cases[] = {
      {R"({"inspectionId":"insp-9","mode":"local_reusable_vpm"})", "telvo.production.record_invalid"},
      {R"({"inspectionId":"insp-8","mode":"local_reusable_vpm"})", "telvo.production.inspection_mismatch"},
      {R"({"inspectionId":")" + plan_id + R"(","mode":"local_reusable_vpm"})", "telvo.production.record_not_found"},
      {R"({"inspectionId":")" + inspection + R"(","mode":7})", "telvo.production.invalid_params"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(answer_code(send("production.requestPlan", c.params, "cmd-x")), c.code) << c.params;
}

TEST_F(ProductionRoutesTest, BuildRecordIsAnsweredInItsWireForm) {
  orchestrator::BuildRecordV01 record;
  record.record_id = "rec-1";
  record.task_id = "prod-0";
  record.plan_id = "material-p";
  record.status = orchestrator::BuildRecordStatus::failed;
  record.project_id = "proj-1";
  ASSERT_TRUE(orchestrator::write_build_record(dir / "records", record));
  const json::Value answer = send("production.getBuildRecord", R"({"buildRecordId":"rec-1"})");
  ASSERT_EQ(answer_code(answer), "ok") << compact(answer);
  EXPECT_EQ(answer.get("value")->get("buildRecord")->get("recordId")->as_string(), "rec-1");
  EXPECT_EQ(answer.get("value")->get("buildRecord")->get("status")->as_string(), "failed");
  for (const char* id : {"../rec-1", "rec.1", "missing"}) {
    EXPECT_EQ(answer_code(send("production.getBuildRecord", std::string(R"({"buildRecordId":")") + id + "\"}")),
              "telvo.production.record_not_found")
        << id;
  }
  EXPECT_EQ(answer_code(send("production.getBuildRecord", "{}")), "telvo.production.invalid_params");
}

// What the decisions read of their params (a revision given as a text counts as not given, a
// blank decision id as none) and the answers of an accepted decision, its replay and refusals.
TEST_F(ProductionRoutesTest, DecisionsReadTheirParamsAndAnswerTheTask) {
  const json::Value made = plan(inspect("cmd-i"), "direct_unity_package", "cmd-p");
  const std::string plan_id = made.get("planId")->as_string();
  const std::string revision = std::to_string(made.get("revision")->as_unsigned());
  const std::string good = R"({"planId":")" + plan_id + R"(","riskChoice":"continue","observedRevision":)" + revision + "}";
  ASSERT_TRUE(store->insert_task_with_accepted_event({"t-running", "c", "2026-12-14T09:00:00.000Z"}));

  struct Case {
    std::string method, params, code;
  };
  const Case refusals[] = {
      {"production.confirmPlan",
       R"({"planId":")" + plan_id + R"(","riskChoice":"continue","observedRevision":")" + revision + "\"}",
       "telvo.production.plan_mismatch"},
      {"production.confirmPlan",
       R"({"planId":")" + plan_id + R"(","riskChoice":7,"observedRevision":)" + revision + "}",
       "telvo.production.invalid_params"},
      {"production.recover", R"({"taskId":"t-nope","decision":"continue","decisionId":"d"})", "telvo.task.not_found"},
      {"production.recover", R"({"taskId":"t-running","decision":"continue","decisionId":"d"})",
       "telvo.production.not_recoverable"},
      {"production.recover", R"({"taskId":"t-running","decision":"continue","decisionId":"  "})",
       "telvo.production.decision_id_required"},
      {"production.recover", R"({"taskId":"t-running","decision":"continue"})",
       "telvo.production.decision_id_required"},
  };
  const std::size_t tasks_before = task_count();
  for (const Case& c : refusals) EXPECT_EQ(answer_code(send(c.method, c.params, "cmd-c")), c.code) << c.params;
  EXPECT_EQ(task_count(), tasks_before);

  const json::Value accepted = send("production.confirmPlan", good, "cmd-c");
  ASSERT_EQ(answer_code(accepted), "ok") << compact(accepted);
  EXPECT_EQ(accepted.get("value")->get("contractVersion")->as_string(), "0.1");
  EXPECT_EQ(accepted.get("value")->get("task")->get("taskId")->as_string(), production_task_id("cmd-c"));
  wait_until_idle();
  EXPECT_EQ(runs.load(), 1);
  const json::Value replay = send("production.confirmPlan", good, "cmd-c");
  EXPECT_EQ(answer_code(replay), "ok");
  EXPECT_EQ(replay.get("value")->get("task")->get("state")->as_string(), "failed");
  wait_until_idle();
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace production_test
}  // namespace telvo::provider_host::test
