// The production service on a real task store and real folders: inspections and plans kept as
// domain records, acceptance once per command id (replays, conflicts), and the checks of the two
// decisions before their run starts; the material execution is a scripted stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <variant>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/build_record.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "project_manager/project_identity.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/unity_package.hpp"
#include "unity_bridge/bridge_runner.hpp"
#include "unity_bridge/production_service.hpp"
#include "unity_bridge/recording_production_state.hpp"

namespace telvo::unity_bridge {
namespace production_service_test {

namespace fs = std::filesystem;
using orchestrator::StoredTask;
using orchestrator::TaskState;

json::Value parse(std::string_view text) { return json::parse_json_value_from_slice(text).value(); }

std::string compact(const json::Value& value) { return json::to_compact_string(value); }

// What a refusal or store failure reads as in an expectation.
std::string failure_text(const ProductionError& error) {
  if (const auto* refusal = std::get_if<ProductionRefusal>(&error)) {
    return "refusal " + std::to_string(static_cast<int>(*refusal));
  }
  return std::get<orchestrator::TaskStoreError>(error).to_string();
}

template <typename T>
std::optional<ProductionRefusal> refusal_of(const ProductionResult<T>& result) {
  if (result.has_value()) return std::nullopt;
  const auto* refusal = std::get_if<ProductionRefusal>(&result.error());
  return refusal != nullptr ? std::optional(*refusal) : std::nullopt;
}

// Answers every project inspection of a recovery with a fingerprint.
class InspectingBridge final : public BridgeRunner {
 public:
  Result<UnityResult, UnityRunError> run_bridge_command_cancellable(const MaterialTargetProject&,
                                                                    const BridgeCommand& command,
                                                                    const platform::IsCancelled&) override {
    UnityResult result;
    result.command_id = command.command_id;
    result.data = parse(R"({"projectFingerprint":"sha256:fp"})");
    return result;
  }
};

class ProductionServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = orchestrator::open_task_store(dir / "tasks.db").value();
    auto environment = std::make_shared<MaterialEnvironment>();
    environment->records_dir = dir / "records";
    environment->clock = clock;
    environment->bridge_runner = std::make_shared<InspectingBridge>();
    state = std::make_shared<testing::RecordingProductionState>(environment);
    state->execute_plan = [this](const MaterialEnvironment&, const MaterialExecutionRequest& request, const fs::path&,
                                 const MaterialTargetProject&, const fs::path&, const MaterialCancelFlag&) {
      ++runs;
      MaterialExecutionOutcome outcome;
      outcome.plan_id = request.plan.plan_id;
      outcome.status = MaterialTaskStatus::failed;
      outcome.reason = "telvo.material.import_failed";
      return outcome;
    };
    context = ProductionContext{store, clock, state, "provider-test",
                                [this](orchestrator::TaskEvent) { announced.fetch_add(1); }};
    source = dir / "source";
    telvo::testing::write_unity_package(source / "Outfit.unitypackage",
                                        {{"guid1/pathname", "Assets/Outfit/a.mat"}, {"guid1/asset", "m"}});
    project = dir / "proj";
    fs::create_directories(project / "Assets");
    std::ofstream(project / "Assets" / "x.txt") << "x";
  }

  void TearDown() override { wait_until_idle(); }

  // Runs started by decisions end before the folders go.
  void wait_until_idle() {
    for (int i = 0; i < 6000; ++i) {
      if (state->running.lock_or_fatal()->empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "material runs did not end";
  }

  InspectionCommand inspection_command(const std::string& command_id, const fs::path& folder) const {
    return {command_id, "corr-1", folder.string(), project.string(), (dir / "artifacts").string(), "proj-1"};
  }

  // A new inspection's id.
  std::string inspect(const std::string& command_id) {
    auto started = start_production_inspection(context, inspection_command(command_id, source));
    EXPECT_TRUE(started.has_value()) << failure_text(started.error());
    return started.has_value() && started->inspection_id ? *started->inspection_id : std::string();
  }

  PlanRequested plan(const std::string& inspection_id, const std::string& mode, const std::string& command_id) {
    auto requested = request_production_plan(context, {command_id, "corr-1", inspection_id, mode});
    if (!requested.has_value()) {
      ADD_FAILURE() << failure_text(requested.error());
      return PlanRequested{};
    }
    EXPECT_TRUE(requested->plan.has_value()) << command_id << " replayed";
    return std::move(requested).value();
  }

  StoredTask task(const std::string& id) {
    auto row = store->load_task(id);
    EXPECT_TRUE(row && *row) << id;
    return row && *row ? **row : StoredTask{};
  }

  std::size_t task_count() { return store->list_all_tasks().value().size(); }

  telvo::testing::TempDir dir;
  std::shared_ptr<telvo::testing::FakeClock> clock =
      std::make_shared<telvo::testing::FakeClock>("2026-12-14T10:00:00.000Z");
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  std::shared_ptr<testing::RecordingProductionState> state;
  ProductionContext context;
  fs::path source, project;
  std::atomic<int> runs{0};
  std::atomic<int> announced{0};
};

TEST(ProductionTaskId, FollowsTheCommandIdAlone) { EXPECT_EQ(production_task_id("a"), "prod-ca978112ca1b"); }

TEST_F(ProductionServiceTest, InspectionIsKeptAnnouncedAndReplayedOnce) {
  auto first = start_production_inspection(context, inspection_command("cmd-1", source));
  ASSERT_TRUE(first.has_value()) << failure_text(first.error());
  ASSERT_TRUE(first->inspection_id.has_value());
  const std::string id = *first->inspection_id;
  EXPECT_TRUE(id.starts_with("insp-"));
  EXPECT_EQ(first->task.task_id, production_task_id("cmd-1"));
  EXPECT_EQ(first->task.state, TaskState::succeeded);
  EXPECT_EQ(first->task.revision, 4u);  // queued, preparing, running, succeeded
  EXPECT_EQ(announced.load(), 4);
  EXPECT_EQ(compact(*first->task.result), R"({"inspectionId":")" + id + "\"}");
  EXPECT_TRUE(state->running.lock_or_fatal()->empty());
  auto record = store->load_production_domain_record(id).value();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->kind, "inspection");
  json::Object binding;
  binding.insert("sourceFolder", json::Value(source.string()));
  binding.insert("projectRoot", json::Value(project.string()));
  binding.insert("artifactOutputRoot", json::Value((dir / "artifacts").string()));
  binding.insert("projectId", json::Value("proj-1"));
  binding.insert("createdAt", json::Value("2026-12-14T10:00:00.000Z"));
  EXPECT_EQ(compact(record->binding), compact(json::Value(std::move(binding))));

  // The replay answers the stored task only and writes nothing.
  auto replay = start_production_inspection(context, inspection_command("cmd-1", source));
  ASSERT_TRUE(replay.has_value());
  EXPECT_FALSE(replay->inspection_id.has_value());
  EXPECT_EQ(replay->task.revision, 4u);
  EXPECT_EQ(announced.load(), 4);

  // The same command id with another object, or with another production method, is a conflict.
  for (auto conflict : {start_production_inspection(context, inspection_command("cmd-1", dir / "other")).error(),
                        request_production_plan(context, {"cmd-1", "c", id, "local_reusable_vpm"}).error()}) {
    const auto* error = std::get_if<orchestrator::TaskStoreError>(&conflict);
    ASSERT_NE(error, nullptr) << failure_text(conflict);
    EXPECT_TRUE(error->is<orchestrator::TaskStoreError::IdempotencyConflict>()) << error->to_string();
  }

  auto read = read_production_document(context, "inspection", id);
  ASSERT_TRUE(read.has_value()) << failure_text(read.error());
  EXPECT_EQ(read->task_id, production_task_id("cmd-1"));
  EXPECT_EQ(read->state, "succeeded");
  EXPECT_EQ(read->document.get("inspectionId")->as_string(), id);
  EXPECT_EQ(read->document.get("inspectedAt")->as_string(), "2026-12-14T10:00:00.000Z");
  EXPECT_EQ(read->document.get("displayName")->as_string(), "source");
  EXPECT_EQ(refusal_of(read_production_document(context, "plan", id)), ProductionRefusal::record_not_found);
  EXPECT_EQ(refusal_of(read_production_document(context, "inspection", "")), ProductionRefusal::invalid_params);
  EXPECT_EQ(task_count(), 1u);
}

TEST_F(ProductionServiceTest, InspectionRefusalsWriteNothing) {
  InspectionCommand no_project = inspection_command("c-1", source);
  no_project.project_id.clear();
  EXPECT_EQ(refusal_of(start_production_inspection(context, no_project)), ProductionRefusal::invalid_params);
  EXPECT_EQ(refusal_of(start_production_inspection(context, inspection_command("", source))),
            ProductionRefusal::invalid_command);
  EXPECT_EQ(task_count(), 0u);
  EXPECT_EQ(announced.load(), 0);
}

TEST_F(ProductionServiceTest, FailedInspectionLeavesTheStageErrorWithTheTask) {
  auto answer = start_production_inspection(context, inspection_command("cmd-2", dir / "missing"));
  EXPECT_EQ(refusal_of(answer), ProductionRefusal::stage_failed);
  const StoredTask failed = task(production_task_id("cmd-2"));
  EXPECT_EQ(failed.state, TaskState::failed);
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_TRUE(failed.error->code.starts_with("telvo.material.")) << failed.error->code;
  EXPECT_TRUE(state->running.lock_or_fatal()->empty());
  auto replay = start_production_inspection(context, inspection_command("cmd-2", dir / "missing"));
  ASSERT_TRUE(replay.has_value());
  EXPECT_EQ(replay->task.error->code, failed.error->code);
}

TEST_F(ProductionServiceTest, PlansInBothModesAreReachableByBothIds) {
  const std::string inspection = inspect("cmd-i");
  const PlanRequested direct = plan(inspection, "direct_unity_package", "cmd-p1");
  const PlanRequested vpm = plan(inspection, "local_reusable_vpm", "cmd-p2");
  for (const PlanRequested* made : {&direct, &vpm}) {
    ASSERT_TRUE(made->plan.has_value());
    const std::string plan_id = made->plan->plan_id;
    EXPECT_TRUE(plan_id.starts_with("plan-"));
    EXPECT_EQ(made->plan->revision, made->task.revision);
    const std::string own_id = made->task.result->get("planId")->as_string();
    EXPECT_TRUE(own_id.starts_with("material-"));
    std::string contents;
    for (const std::string& asked : {plan_id, own_id}) {
      auto read = read_production_document(context, "plan", asked);
      ASSERT_TRUE(read.has_value()) << failure_text(read.error());
      json::Value document = read->document;
      EXPECT_EQ(document.get("planId")->as_string(), asked);
      EXPECT_EQ(document.get("inspectionId")->as_string(), inspection);
      EXPECT_EQ(document.get("revision")->as_unsigned(), made->plan->revision);
      document.as_object().insert("planId", json::Value(""));
      if (contents.empty()) contents = compact(document);
      EXPECT_EQ(compact(document), contents);
    }
  }
  EXPECT_NE(direct.task.result->get("planId")->as_string(), vpm.task.result->get("planId")->as_string());
  // A plan id where an inspection is expected; a mode in another letter case.
  EXPECT_EQ(refusal_of(request_production_plan(context, {"cmd-p3", "c", direct.plan->plan_id, "direct_unity_package"})),
            ProductionRefusal::record_not_found);
  EXPECT_EQ(refusal_of(request_production_plan(context, {"cmd-p4", "c", inspection, "Direct"})),
            ProductionRefusal::invalid_params);
}

TEST_F(ProductionServiceTest, RequestPlanRefusesAnInspectionBindingWithoutProject) {
  ASSERT_TRUE(store->insert_task_with_accepted_event({"t-0", "c", "2026-12-14T09:00:00.000Z"}));
  ASSERT_TRUE(store->insert_production_domain_record("insp-9", "inspection", "t-0", "{}",
                                                     R"({"sourceFolder":"s","projectRoot":"r"})", "x"));
  ASSERT_TRUE(store->insert_production_domain_record("insp-8", "inspection", "t-0", "{}",
                                                     R"({"sourceFolder":"s","projectRoot":"r","projectId":"p"})", "x"));
  EXPECT_EQ(refusal_of(request_production_plan(context, {"cmd-x", "c", "insp-9", "local_reusable_vpm"})),
            ProductionRefusal::record_invalid);
  EXPECT_EQ(refusal_of(request_production_plan(context, {"cmd-x", "c", "insp-8", "local_reusable_vpm"})),
            ProductionRefusal::inspection_mismatch);
  EXPECT_EQ(task_count(), 1u);
}

TEST_F(ProductionServiceTest, ConfirmPlanChecksThenStartsOneRunAndReplaysWithoutAnother) {
  const std::string inspection = inspect("cmd-i");
  const PlanRequested made = plan(inspection, "direct_unity_package", "cmd-p");
  ASSERT_TRUE(made.plan.has_value());
  const std::string plan_id = made.plan->plan_id;
  const std::uint64_t revision = made.plan->revision;
  auto confirmation = [&](std::string id, std::string risk, std::optional<std::uint64_t> seen) {
    ProductionDecision d;
    d.command_id = "cmd-c";
    d.correlation_id = "corr-c";
    d.plan_id = std::move(id);
    d.risk_choice = std::move(risk);
    d.observed_revision = seen;
    return d;
  };

  struct Case {
    const char* name;
    ProductionDecision decision;
    ProductionRefusal refusal;
  };
  const Case refusals[] = {
      {"no revision seen", confirmation(plan_id, "continue", std::nullopt), ProductionRefusal::plan_mismatch},
      {"another revision", confirmation(plan_id, "continue", 99), ProductionRefusal::plan_mismatch},
      {"unknown risk choice", confirmation(plan_id, "maybe", revision), ProductionRefusal::invalid_params},
      {"no risk choice", confirmation(plan_id, "", revision), ProductionRefusal::invalid_params},
      {"no plan id", confirmation("", "continue", 0), ProductionRefusal::invalid_params},
      {"no such plan", confirmation("plan-0", "continue", 0), ProductionRefusal::record_not_found},
      {"an inspection's id", confirmation(inspection, "continue", 0), ProductionRefusal::record_not_found},
  };
  const std::size_t tasks_before = task_count();
  for (const Case& c : refusals) {
    EXPECT_EQ(refusal_of(handle_production_decision(context, c.decision)), c.refusal) << c.name;
  }
  EXPECT_EQ(task_count(), tasks_before);
  EXPECT_TRUE(state->running.lock_or_fatal()->empty());

  auto accepted = handle_production_decision(context, confirmation(plan_id, "continue", revision));
  ASSERT_TRUE(accepted.has_value()) << failure_text(accepted.error());
  EXPECT_EQ(accepted->task_id, production_task_id("cmd-c"));
  wait_until_idle();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(task(production_task_id("cmd-c")).state, TaskState::failed);
  EXPECT_EQ(state->take_completed().size(), 1u);
  auto replay = handle_production_decision(context, confirmation(plan_id, "continue", revision));
  ASSERT_TRUE(replay.has_value());
  EXPECT_EQ(replay->state, TaskState::failed);
  wait_until_idle();
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(ProductionServiceTest, RecoverChecksTheFailedTaskAndItsRecord) {
  const PlanRequested made = plan(inspect("cmd-i"), "direct_unity_package", "cmd-p");
  ASSERT_TRUE(made.plan.has_value());
  const std::string plan_id = made.plan->plan_id;
  const std::string own_plan_id = made.task.result->get("planId")->as_string();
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
  auto record = [&](const std::string& id, const std::string& record_plan, const std::string& snapshot,
                    const std::string& record_identity) {
    orchestrator::BuildRecordV01 r;
    r.record_id = id;
    r.task_id = "prod-old";
    r.plan_id = record_plan;
    r.status = orchestrator::BuildRecordStatus::failed;
    r.project_id = "proj-1";
    r.project_identity = record_identity;
    if (!snapshot.empty()) r.snapshot = orchestrator::BuildSnapshotEvidenceV01{snapshot, true, false, std::nullopt};
    ASSERT_TRUE(orchestrator::write_build_record(dir / "records", r));
  };
  record("rec-ok", own_plan_id, "snap-1", identity);
  record("rec-other-plan", "material-0000000000000000", "snap-1", identity);
  record("rec-no-snapshot", own_plan_id, "", identity);
  record("rec-gone-snapshot", own_plan_id, "snap-gone", identity);
  record("rec-other-project", own_plan_id, "snap-1", "sha256:" + std::string(64, '0'));
  fs::create_directories(project / ".telvo" / "snapshots" / "snap-1");
  failed_task("t-running", TaskState::running, "");
  failed_task("t-succeeded", TaskState::succeeded, "");
  failed_task("t-bare", TaskState::failed, "");
  failed_task("t-missing-record", TaskState::failed, "rec-missing");
  failed_task("t-other-plan", TaskState::cancelled, "rec-other-plan");
  failed_task("t-no-snapshot", TaskState::failed, "rec-no-snapshot");
  failed_task("t-gone-snapshot", TaskState::failed, "rec-gone-snapshot");
  failed_task("t-other-project", TaskState::failed, "rec-other-project");

  auto recovery = [&](std::string task_id, std::string decision, std::string command_id) {
    ProductionDecision d;
    d.command_id = std::move(command_id);
    d.correlation_id = "corr-r";
    d.recover = true;
    d.decision = std::move(decision);
    d.decision_id = "d-1";
    d.task_id = std::move(task_id);
    return d;
  };
  auto with_plan = [&](ProductionDecision d) {
    d.plan_id = plan_id;
    return d;
  };
  auto seen = [](ProductionDecision d, std::uint64_t revision) {
    d.observed_revision = revision;
    return d;
  };
  auto blank_id = [](ProductionDecision d) {
    d.decision_id = "  ";
    return d;
  };
  struct Case {
    ProductionDecision decision;
    ProductionRefusal refusal;
  };
  const Case cases[] = {
      {with_plan(recovery("t-running", "continue", "cmd-r")), ProductionRefusal::not_recoverable},
      {recovery("t-succeeded", "rollback", "cmd-r"), ProductionRefusal::not_recoverable},
      {with_plan(recovery("t-nope", "continue", "cmd-r")), ProductionRefusal::task_not_found},
      {recovery("t-bare", "rollback", "cmd-r"), ProductionRefusal::not_recoverable},
      {recovery("t-bare", "continue", "cmd-r"), ProductionRefusal::not_recoverable},
      {with_plan(recovery("t-bare", "Continue", "cmd-r")), ProductionRefusal::invalid_params},
      {with_plan(recovery("", "continue", "cmd-r")), ProductionRefusal::invalid_params},
      {blank_id(recovery("t-bare", "continue", "cmd-r")), ProductionRefusal::decision_id_required},
      {with_plan(recovery("t-missing-record", "continue", "cmd-r")), ProductionRefusal::not_recoverable},
      {recovery("t-other-plan", "continue", "cmd-r"), ProductionRefusal::record_not_found},
      {recovery("t-no-snapshot", "rollback", "cmd-r"), ProductionRefusal::not_recoverable},
      {recovery("t-gone-snapshot", "rollback", "cmd-r"), ProductionRefusal::not_recoverable},
      {recovery("t-other-project", "rollback", "cmd-r"), ProductionRefusal::not_recoverable},
      {seen(with_plan(recovery("t-bare", "continue", "cmd-r")), 99), ProductionRefusal::plan_mismatch},
  };
  const std::size_t tasks_before = task_count();
  for (const Case& c : cases) {
    EXPECT_EQ(refusal_of(handle_production_decision(context, c.decision)), c.refusal)
        << c.decision.task_id << " " << c.decision.decision;
  }
  EXPECT_EQ(task_count(), tasks_before);

  // Accepted: continue of a task without a record, rollback with its snapshot; each task once.
  const ProductionDecision bare = with_plan(recovery("t-bare", "continue", "cmd-r1"));
  ASSERT_TRUE(handle_production_decision(context, bare).has_value());
  EXPECT_TRUE(handle_production_decision(context, bare).has_value());  // the replay
  ProductionDecision again = bare;
  again.command_id = "cmd-r2";
  EXPECT_EQ(refusal_of(handle_production_decision(context, again)), ProductionRefusal::not_recoverable);
  EXPECT_EQ(refusal_of(handle_production_decision(context, recovery("t-missing-record", "continue", "cmd-r3"))),
            ProductionRefusal::not_recoverable);
  failed_task("t-ok", TaskState::failed, "rec-ok");
  auto rollback = handle_production_decision(context, recovery("t-ok", "rollback", "cmd-r4"));
  ASSERT_TRUE(rollback.has_value()) << failure_text(rollback.error());
  wait_until_idle();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(task_count(), tasks_before + 3);
  EXPECT_EQ(state->take_completed().size(), 2u);
}

}  // namespace production_service_test
}  // namespace telvo::unity_bridge
