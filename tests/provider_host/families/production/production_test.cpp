// The "production." family through its route table: inspections and plans kept as domain records
// and read back, idempotent acceptance (replay, conflicts), build records, and the two decisions
// with their checks; the material execution is a scripted stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "orchestrator/build_record.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "project_manager/project_identity.hpp"
#include "provider_host/families/production/production.hpp"
#include "provider_host/families/shared/material_part.hpp"
#include "provider_host/families/shared/production_commands.hpp"
#include "provider_host/host/census.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_family_harness.hpp"
#include "provider_host/routing/route_test_support.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/unity_package.hpp"
#include "unity_bridge/bridge_runner.hpp"

namespace telvo::provider_host::test {
namespace production_test {

namespace fs = std::filesystem;
using orchestrator::TaskState;

// Answers every project inspection of a recovery with a fingerprint.
class InspectingBridge final : public unity_bridge::BridgeRunner {
 public:
  Result<unity_bridge::UnityResult, unity_bridge::UnityRunError> run_bridge_command_cancellable(
      const unity_bridge::MaterialTargetProject&, const unity_bridge::BridgeCommand& command,
      const platform::IsCancelled&) override {
    unity_bridge::UnityResult result;
    result.command_id = command.command_id;
    result.data = parse(R"({"projectFingerprint":"sha256:fp"})");
    return result;
  }
};

class ProductionRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = orchestrator::open_task_store(dir / "tasks.db").value();
    clock = std::make_shared<testing::FakeClock>("2026-12-14T10:00:00.000Z");
    auto environment = std::make_shared<unity_bridge::MaterialEnvironment>();
    environment->records_dir = dir / "records";
    environment->clock = clock;
    environment->bridge_runner = std::make_shared<InspectingBridge>();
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

TEST(ProductionTaskId, FollowsTheCommandIdAlone) { EXPECT_EQ(production_task_id("a"), "prod-ca978112ca1b"); }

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
  EXPECT_EQ(task(production_task_id("cmd-1")).revision, 4u);  // queued, preparing, running, succeeded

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
  const json::Value& document = *read.get("value")->get("inspection");
  EXPECT_EQ(document.get("inspectionId")->as_string(), id);
  EXPECT_EQ(document.get("inspectedAt")->as_string(), "2026-12-14T10:00:00.000Z");
  EXPECT_EQ(document.get("displayName")->as_string(), "source");

  EXPECT_EQ(answer_code(send("production.getPlan", R"({"planId":")" + id + "\"}")), "telvo.production.record_not_found");
  EXPECT_EQ(answer_code(send("production.getInspection", R"({"inspectionId":3})")), "telvo.production.invalid_params");
  EXPECT_EQ(task_count(), 1u);
}

// While its handler works, an accepted inspection or plan blocks a stop like a decision's run;
// once answered it no longer does.
TEST_F(ProductionRoutesTest, CommandUnderWayCountsInTheShutdownCensus) {
  ProductionContext context{store, clock, TaskSnapshotSources::of(facilities), material, "provider-test", nullptr};
  json::Value payload = parse(R"({"commandId":"cmd-9"})");
  const ProductionCommandOutcome accepted = accept_production_command(
      context, RouteRequest{"production.startInspection", payload, "r", "c"}, "production.startInspection", "cmd-9",
      parse(R"({"kind":"production.startInspection"})"));
  ASSERT_TRUE(accepted.accepted_task_id.has_value()) << compact(accepted.answer);
  const ShutdownServices census{store, clock, "provider-test", {}, material};
  {
    const RunningCommandEntry in_flight(context, *accepted.accepted_task_id);
    const json::Array blocking = collect_running_tasks(census).value();
    ASSERT_EQ(blocking.size(), 1u);
    EXPECT_EQ(compact(blocking[0]), R"({"taskId":")" + *accepted.accepted_task_id + R"(","revision":3,"state":"running"})");
  }
  EXPECT_TRUE(collect_running_tasks(census).value().empty());

  inspect("cmd-10");
  EXPECT_TRUE(material->running.lock_or_fatal()->empty());
  EXPECT_TRUE(collect_running_tasks(census).value().empty());
}

TEST_F(ProductionRoutesTest, FailedInspectionLeavesTheStageErrorWithTheTask) {
  const json::Value answer = send("production.startInspection", start_params((dir / "missing").string()), "cmd-2");
  EXPECT_EQ(answer_code(answer), "telvo.production.stage_failed");
  const orchestrator::StoredTask failed = task(production_task_id("cmd-2"));
  EXPECT_EQ(failed.state, TaskState::failed);
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_TRUE(failed.error->code.starts_with("telvo.material.")) << failed.error->code;
  const json::Value replay = send("production.startInspection", start_params((dir / "missing").string()), "cmd-2");
  EXPECT_EQ(replay.get("value")->get("task")->get("error")->get("code")->as_string(), failed.error->code);
}

TEST_F(ProductionRoutesTest, PlansInBothModesAreReachableByBothIds) {
  const std::string inspection = inspect("cmd-i");
  const json::Value direct = plan(inspection, "direct_unity_package", "cmd-p1");
  const json::Value vpm = plan(inspection, "local_reusable_vpm", "cmd-p2");
  for (const json::Value* made : {&direct, &vpm}) {
    const std::string plan_id = made->get("planId")->as_string();
    EXPECT_TRUE(plan_id.starts_with("plan-"));
    const std::uint64_t revision = made->get("revision")->as_unsigned();
    EXPECT_EQ(revision, made->get("task")->get("revision")->as_unsigned());
    const std::string own_id = made->get("task")->get("result")->get("planId")->as_string();
    EXPECT_TRUE(own_id.starts_with("material-"));
    std::string contents;
    for (const std::string& asked : {plan_id, own_id}) {
      const json::Value read = send("production.getPlan", R"({"planId":")" + asked + "\"}");
      ASSERT_EQ(answer_code(read), "ok") << compact(read);
      json::Value document = *read.get("value")->get("plan");
      EXPECT_EQ(document.get("planId")->as_string(), asked);
      EXPECT_EQ(document.get("inspectionId")->as_string(), inspection);
      EXPECT_EQ(document.get("revision")->as_unsigned(), revision);
      document.as_object().insert("planId", json::Value(""));
      if (contents.empty()) contents = compact(document);
      EXPECT_EQ(compact(document), contents);
    }
  }
  EXPECT_NE(direct.get("task")->get("result")->get("planId")->as_string(),
            vpm.get("task")->get("result")->get("planId")->as_string());
  // A plan id where an inspection is expected.
  EXPECT_EQ(answer_code(send("production.requestPlan",
                             R"({"inspectionId":")" + direct.get("planId")->as_string() +
                                 R"(","mode":"direct_unity_package"})",
                             "cmd-p3")),
            "telvo.production.record_not_found");
  EXPECT_EQ(answer_code(send("production.requestPlan", R"({"inspectionId":")" + inspection + R"(","mode":"Direct"})",
                             "cmd-p4")),
            "telvo.production.invalid_params");
}

TEST_F(ProductionRoutesTest, RequestPlanRefusesAnInspectionBindingWithoutProject) {
  ASSERT_TRUE(store->insert_task_with_accepted_event({"t-0", "c", "2026-12-14T09:00:00.000Z"}));
  ASSERT_TRUE(store->insert_production_domain_record("insp-9", "inspection", "t-0", "{}",
                                                     R"({"sourceFolder":"s","projectRoot":"r"})", "x"));
  EXPECT_EQ(answer_code(send("production.requestPlan", R"({"inspectionId":"insp-9","mode":"local_reusable_vpm"})",
                             "cmd-x")),
            "telvo.production.record_invalid");
  ASSERT_TRUE(store->insert_production_domain_record("insp-8", "inspection", "t-0", "{}",
                                                     R"({"sourceFolder":"s","projectRoot":"r","projectId":"p"})", "x"));
  EXPECT_EQ(answer_code(send("production.requestPlan", R"({"inspectionId":"insp-8","mode":"local_reusable_vpm"})",
                             "cmd-x")),
            "telvo.production.inspection_mismatch");
  EXPECT_EQ(task_count(), 1u);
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

TEST_F(ProductionRoutesTest, ConfirmPlanStartsOneRunAndReplaysWithoutAnother) {
  const json::Value made = plan(inspect("cmd-i"), "direct_unity_package", "cmd-p");
  const std::string plan_id = made.get("planId")->as_string();
  const std::string revision = std::to_string(made.get("revision")->as_unsigned());
  const std::string good = R"({"planId":")" + plan_id + R"(","riskChoice":"continue","observedRevision":)" + revision + "}";

  struct Case {
    std::string params, code;
  };
  const Case refusals[] = {
      {R"({"planId":")" + plan_id + R"(","riskChoice":"continue"})", "telvo.production.plan_mismatch"},
      {R"({"planId":")" + plan_id + R"(","riskChoice":"continue","observedRevision":"1"})",
       "telvo.production.plan_mismatch"},
      {R"({"planId":")" + plan_id + R"(","riskChoice":"continue","observedRevision":99})",
       "telvo.production.plan_mismatch"},
      {R"({"planId":")" + plan_id + R"(","riskChoice":"maybe","observedRevision":)" + revision + "}",
       "telvo.production.invalid_params"},
      {R"({"riskChoice":"continue","observedRevision":0})", "telvo.production.invalid_params"},
      {R"({"planId":"plan-0","riskChoice":"continue","observedRevision":0})", "telvo.production.record_not_found"},
  };
  const std::size_t tasks_before = task_count();
  for (const Case& c : refusals) EXPECT_EQ(answer_code(send("production.confirmPlan", c.params, "cmd-c")), c.code) << c.params;
  EXPECT_EQ(task_count(), tasks_before);

  const json::Value accepted = send("production.confirmPlan", good, "cmd-c");
  ASSERT_EQ(answer_code(accepted), "ok") << compact(accepted);
  EXPECT_EQ(accepted.get("value")->get("task")->get("taskId")->as_string(), production_task_id("cmd-c"));
  wait_until_idle();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(task(production_task_id("cmd-c")).state, TaskState::failed);
  const json::Value replay = send("production.confirmPlan", good, "cmd-c");
  EXPECT_EQ(answer_code(replay), "ok");
  EXPECT_EQ(replay.get("value")->get("task")->get("state")->as_string(), "failed");
  wait_until_idle();
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(ProductionRoutesTest, RecoverChecksTheFailedTaskAndItsRecord) {
  const json::Value made = plan(inspect("cmd-i"), "direct_unity_package", "cmd-p");
  const std::string plan_id = made.get("planId")->as_string();
  const std::string own_plan_id = made.get("task")->get("result")->get("planId")->as_string();
  const std::string identity = project_manager::project_path_digest(project).value();

  // Failed tasks of earlier executions, with or without a build record.
  auto failed_task = [&](const std::string& id, TaskState state, const std::string& record_id) {
    ASSERT_TRUE(store->insert_task_with_accepted_event({id, "c", "2026-12-14T09:00:00.000Z"}));
    for (TaskState step : {TaskState::preparing, TaskState::running}) {
      ASSERT_TRUE(store->commit_task_update(id, task(id).revision, "t",
                                            orchestrator::TaskUpdate::StateChanged{json::Value(json::Object()), step}));
    }
    if (state == TaskState::running) return;
    json::Object result;
    if (!record_id.empty()) result.insert("buildRecordId", json::Value(record_id));
    ASSERT_TRUE(store->commit_task_update(
        id, task(id).revision, "t", orchestrator::TaskUpdate::Completed{std::nullopt, json::Value(result), state}));
  };
  auto record = [&](const std::string& id, const std::string& record_plan, const std::string& snapshot) {
    orchestrator::BuildRecordV01 r;
    r.record_id = id;
    r.task_id = "prod-old";
    r.plan_id = record_plan;
    r.status = orchestrator::BuildRecordStatus::failed;
    r.project_id = "proj-1";
    r.project_identity = identity;
    if (!snapshot.empty()) r.snapshot = orchestrator::BuildSnapshotEvidenceV01{snapshot, true, false, std::nullopt};
    ASSERT_TRUE(orchestrator::write_build_record(dir / "records", r));
  };
  record("rec-ok", own_plan_id, "snap-1");
  record("rec-other-plan", "material-0000000000000000", "snap-1");
  record("rec-no-snapshot", own_plan_id, "");
  record("rec-gone-snapshot", own_plan_id, "snap-gone");
  fs::create_directories(project / ".telvo" / "snapshots" / "snap-1");
  failed_task("t-running", TaskState::running, "");
  failed_task("t-succeeded", TaskState::succeeded, "");
  failed_task("t-bare", TaskState::failed, "");
  failed_task("t-missing-record", TaskState::failed, "rec-missing");
  failed_task("t-other-plan", TaskState::cancelled, "rec-other-plan");
  failed_task("t-no-snapshot", TaskState::failed, "rec-no-snapshot");
  failed_task("t-gone-snapshot", TaskState::failed, "rec-gone-snapshot");

  struct Case {
    std::string task, decision, extra, code;
  };
  const std::string with_plan = R"(,"planId":")" + plan_id + "\"";
  const Case cases[] = {
      {"t-running", "continue", with_plan, "telvo.production.not_recoverable"},
      {"t-succeeded", "rollback", "", "telvo.production.not_recoverable"},
      {"t-nope", "continue", with_plan, "telvo.task.not_found"},
      {"t-bare", "rollback", "", "telvo.production.not_recoverable"},
      {"t-bare", "continue", "", "telvo.production.not_recoverable"},
      {"t-bare", "Continue", with_plan, "telvo.production.invalid_params"},
      {"t-missing-record", "continue", with_plan, "telvo.production.not_recoverable"},
      {"t-other-plan", "continue", "", "telvo.production.record_not_found"},
      {"t-no-snapshot", "rollback", "", "telvo.production.not_recoverable"},
      {"t-gone-snapshot", "rollback", "", "telvo.production.not_recoverable"},
      {"t-bare", "continue", with_plan + R"(,"observedRevision":99)", "telvo.production.plan_mismatch"},
  };
  const std::size_t tasks_before = task_count();
  for (const Case& c : cases) {
    const std::string params =
        R"({"taskId":")" + c.task + R"(","decision":")" + c.decision + R"(","decisionId":"d-1")" + c.extra + "}";
    EXPECT_EQ(answer_code(send("production.recover", params, "cmd-r")), c.code) << c.task << " " << c.decision;
  }
  EXPECT_EQ(answer_code(send("production.recover", R"({"taskId":"t-bare","decision":"continue","decisionId":"  "})",
                             "cmd-r")),
            "telvo.production.decision_id_required");
  EXPECT_EQ(task_count(), tasks_before);

  // Accepted: continue of a task without a record, rollback with its snapshot; each task once.
  const std::string bare = R"({"taskId":"t-bare","decision":"continue","decisionId":"d-1")" + with_plan + "}";
  ASSERT_EQ(answer_code(send("production.recover", bare, "cmd-r1")), "ok");
  EXPECT_EQ(answer_code(send("production.recover", bare, "cmd-r1")), "ok");  // the replay
  EXPECT_EQ(answer_code(send("production.recover", bare, "cmd-r2")), "telvo.production.not_recoverable");
  const json::Value rollback =
      send("production.recover", R"({"taskId":"t-missing-record","decision":"continue","decisionId":"d"})", "cmd-r3");
  EXPECT_EQ(answer_code(rollback), "telvo.production.not_recoverable");
  failed_task("t-ok", TaskState::failed, "rec-ok");
  ASSERT_EQ(answer_code(send("production.recover", R"({"taskId":"t-ok","decision":"rollback","decisionId":"d"})",
                             "cmd-r4")),
            "ok");
  wait_until_idle();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(task_count(), tasks_before + 3);
}

}  // namespace production_test
}  // namespace telvo::provider_host::test
