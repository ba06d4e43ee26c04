// "job.execute" and the approved-plan job run over real store folders and a scripted editor: the
// route's refusals and answer, the run's checks in order (plan, hash, recipe, environment, plan
// file, command, bridge), run statuses, the stored job build record and the local resolution
// digest.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/sha256.hpp"
#include "orchestrator/documents/ids_and_digests.hpp"
#include "orchestrator/documents/job_documents.hpp"
#include "orchestrator/recipe_document_store.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "provider_host/families/job/job_run.hpp"
#include "provider_host/families/shared/job_part.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_family_harness.hpp"
#include "provider_host/routing/route_test_support.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "unity_bridge/bridge_runner.hpp"

namespace telvo::provider_host {
RouteModulePtr make_job_family(const RouteFacilities& facilities);
}  // namespace telvo::provider_host

namespace telvo::provider_host::test {
namespace {

namespace fs = std::filesystem;
using unity_bridge::UnityResultStatus;

// Answers every command with the scripted result, or fails the run when there is none.
class ScriptedEditor final : public unity_bridge::BridgeRunner {
 public:
  std::optional<unity_bridge::UnityResult> answer;
  std::vector<unity_bridge::BridgeCommand> seen;
  std::vector<std::string> projects;

  Result<unity_bridge::UnityResult, unity_bridge::UnityRunError> run_bridge_command_cancellable(
      const unity_bridge::MaterialTargetProject& project, const unity_bridge::BridgeCommand& command,
      const platform::IsCancelled&) override {
    std::lock_guard lock(mutex_);
    seen.push_back(command);
    projects.push_back(project.project_id + "@" + project.project_root.string());
    if (!answer) {
      unity_bridge::UnityRunError missing;
      missing.kind = unity_bridge::UnityRunErrorKind::result_missing;
      return unexpected(missing);
    }
    unity_bridge::UnityResult result = *answer;
    result.command_id = command.command_id;
    return result;
  }

 private:
  std::mutex mutex_;
};

constexpr const char* kPlan = R"({"schemaVersion":"0.3","planId":"p-1","title":"t","status":"approved",
  "recipeId":"r-1","recipeRevision":1,"environmentId":"env-1",
  "fingerprint":{"expectedProjectFingerprint":"sha256:fp"},
  "jobs":[{"jobId":"j-1","kind":"import","inputs":{"resolvedSource":{"sourceKind":"original","artifactSha256":null}}},
          {"jobId":"j-2","kind":"import"}],
  "target":{"resolvedSource":{"sourceKind":"warehouse"}},"localResolutionId":"lr-1"})";

class JobExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    production = dir / "production";
    clock = std::make_shared<testing::FakeClock>("2026-12-14T10:00:00.000Z");
    editor = std::make_shared<ScriptedEditor>();
    inputs.editor_selection.kind = JobEditorSelection::Kind::confirmed;
    inputs.editor_selection.editor_path = dir / "editors" / "2022.3.22f1" / "Editor" / "Unity";
    inputs.project_root = dir / "project";
    inputs.plan_id = "p-1";
    inputs.correlation_id = "corr-1";
    inputs.recipes = {production / "recipes", {}};
    inputs.plans = {production / "plans", {}};
    inputs.records = {production / "records", {}};
    inputs.evidence = {production / "evidence", {}};
    inputs.bridge_runner = editor;
    inputs.clock = clock;
    fs::create_directories(inputs.project_root);
    save_recipe(R"({"title":"r","environment":{"unityVersionConstraint":"2022.3.22f1"}})", 1);
    unity_bridge::UnityResult executed;
    executed.data = parse(R"({"steps":[{"status":"executed"},{"status":"executed"}]})");
    executed.snapshot_id = "snap-1";
    editor->answer = executed;
  }

  // Stores the recipe at `revision` (saved that many times).
  void save_recipe(const std::string& recipe, std::uint64_t revision) {
    const orchestrator::RecipeDocumentStore store{production / "recipes", [] { return std::string("t"); }};
    for (std::uint64_t r = 0; r < revision; ++r) {
      ASSERT_TRUE(orchestrator::save_stored_recipe_document(store, "r-1", parse(recipe), r).has_value());
    }
  }

  // Writes the plan with `change` applied to its members; the hash is the plan's own unless the
  // change sets "planHash".
  void write_plan(const std::string& change = "{}", bool rehash = true) {
    json::Value plan = parse(kPlan);
    const json::Value changes = parse(change);
    for (const auto& entry : changes.as_object()) {
      if (entry.value.is_null()) {
        (void)plan.as_object().remove(entry.key);
      } else {
        plan.as_object().insert(entry.key, entry.value);
      }
    }
    if (rehash && changes.get("planHash") == nullptr) {
      plan.as_object().insert("planHash", json::Value(orchestrator::compute_plan_hash(plan)));
    }
    ASSERT_TRUE(orchestrator::write_plan_document(production / "plans", "p-1", plan).has_value());
  }

  // The error's code and its params, compact.
  static std::string error_of(const Result<json::Value, core::AppErrorV1>& run) {
    if (run.has_value()) return "ok " + compact(*run);
    std::string out = run.error().code;
    if (run.error().params) {
      for (const auto& [key, value] : *run.error().params) {
        const json::Value written = value.is_text()     ? json::Value(value.as_text())
                                    : value.is_number() ? json::Value(value.as_number())
                                                        : json::Value(value.as_bool());
        out += " " + key + "=" + compact(written);
      }
    }
    return out;
  }

  json::Value stored_record(const json::Value& result) {
    auto record = orchestrator::read_build_record_document(inputs.records, result.get("buildId")->as_string());
    EXPECT_TRUE(record.has_value() && record->has_value());
    return record.has_value() && record->has_value() ? **record : json::Value();
  }

  testing::TempDir dir;
  fs::path production;
  std::shared_ptr<testing::FakeClock> clock;
  std::shared_ptr<ScriptedEditor> editor;
  JobRunInputs inputs;
};

TEST_F(JobExecuteTest, RunStopsAtTheFirstFailedCheck) {
  struct Case {
    std::string name, plan_change;
    std::string expected;
    bool editor_ran = false;
  };
  const Case cases[] = {
      {"draft", R"({"status":"draft"})", R"(telvo.plan.not_approved status="draft")"},
      {"no status", R"({"status":null})", R"(telvo.plan.not_approved status="unknown")"},
      {"no hash", R"({"planHash":null})", "telvo.plan.hash_mismatch"},
      {"numeric hash", R"({"planHash":5})", "telvo.plan.hash_mismatch"},
      {"other hash", R"({"planHash":"sha256:00"})", "telvo.plan.hash_mismatch"},
      {"no recipe id", R"({"recipeId":null})", R"(telvo.recipe.store_failed detail="invalid recipe id")"},
      {"unknown recipe", R"({"recipeId":"r-2"})", "telvo.recipe.not_found"},
      {"older revision", R"({"recipeRevision":3})",
       "telvo.recipe.revision_conflict currentRevision=1.0 expectedRevision=3.0"},
      {"no fingerprint", R"({"fingerprint":null})", "telvo.job.command_failed detail="},
      {"schema 0.2", R"({"schemaVersion":"0.2"})", "telvo.job.plan_file_failed detail="},
  };
  for (const Case& c : cases) {
    write_plan(c.plan_change);
    editor->seen.clear();
    const std::string got = error_of(execute_approved_plan_job(inputs));
    EXPECT_TRUE(got.starts_with(c.expected)) << c.name << ": " << got;
    EXPECT_EQ(editor->seen.empty(), !c.editor_ran) << c.name;
  }
  // A plan changed after approval no longer matches its hash.
  write_plan();
  json::Value plan = **orchestrator::read_approved_plan_document(inputs.plans, "p-1");
  plan.as_object().insert("title", json::Value("changed"));
  ASSERT_TRUE(orchestrator::write_plan_document(production / "plans", "p-1", plan).has_value());
  EXPECT_EQ(error_of(execute_approved_plan_job(inputs)), "telvo.plan.hash_mismatch");

  inputs.plan_id = "p-9";
  EXPECT_EQ(error_of(execute_approved_plan_job(inputs)), "telvo.plan.not_found");
  inputs.plan_id = "a/b";
  EXPECT_EQ(error_of(execute_approved_plan_job(inputs)), R"(telvo.plan.store_failed detail="invalid plan id")");
  EXPECT_FALSE(fs::exists(production / "records"));
}

TEST_F(JobExecuteTest, EnvironmentAndBridgeFailuresStoreNoRecord) {
  write_plan();
  inputs.editor_selection.editor_path = dir / "editors" / "2021.3.1f1" / "Editor" / "Unity";
  auto run = execute_approved_plan_job(inputs);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().code, "telvo.job.environment_unmet");
  EXPECT_TRUE(editor->seen.empty());
  EXPECT_FALSE(fs::exists(inputs.project_root / ".telvo"));

  inputs.editor_selection.editor_path = dir / "editors" / "2022.3.22f1" / "Editor" / "Unity";
  editor->answer.reset();
  run = execute_approved_plan_job(inputs);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().code, "telvo.job.bridge_failed");
  EXPECT_EQ(run.error().category, core::ErrorCategory::external_failure);
  EXPECT_EQ(run.error().correlation_id, "corr-1");
  ASSERT_EQ(editor->seen.size(), 1u);
  // The plan file stays in the project's bridge folder.
  const std::string plan_file = "plan-" + editor->seen[0].command_id + ".json";
  EXPECT_TRUE(fs::exists(inputs.project_root / ".telvo" / "bridge" / plan_file));
  EXPECT_FALSE(fs::exists(production / "records"));
}

TEST_F(JobExecuteTest, RunStatusFollowsTheEditorResult) {
  write_plan();
  using Severity = orchestrator::DiagnosticSeverity;
  struct Case {
    UnityResultStatus status;
    std::vector<orchestrator::Diagnostic> diagnostics;
    std::string expected;
  };
  const Case cases[] = {
      {UnityResultStatus::succeeded, {}, "succeeded"},
      {UnityResultStatus::succeeded, {{"w", Severity::warning, "m"}}, "succeeded_with_warnings"},
      {UnityResultStatus::succeeded, {{"e", Severity::error, "m"}}, "succeeded"},
      {UnityResultStatus::rejected, {}, "failed"},
      {UnityResultStatus::failed, {{"w", Severity::warning, "m"}}, "failed"},
  };
  for (const Case& c : cases) {
    editor->answer->status = c.status;
    editor->answer->diagnostics = c.diagnostics;
    auto run = execute_approved_plan_job(inputs);
    ASSERT_TRUE(run.has_value()) << error_of(run);
    EXPECT_EQ(run->get("status")->as_string(), c.expected);
    EXPECT_EQ(stored_record(*run).get("status")->as_string(), c.expected);
  }
}

TEST_F(JobExecuteTest, BuildRecordHoldsThePlanTheReceiptAndTheEvidence) {
  write_plan(R"({"recipeRevision":2.5})");
  write_file(production / "evidence" / "e-1.json",
             R"({"schemaVersion":"0.1","evidenceId":"e-1","kind":"missing_asset","subject":{"ref":"r"},)"
             R"("observedAt":"t","detail":"d","sourceRef":{"localResolutionId":"lr-1"},"resolution":null})");
  write_file(production / "evidence" / "e-2.json",
             R"({"schemaVersion":"0.1","evidenceId":"e-2","kind":"missing_asset","subject":{"ref":"r"},)"
             R"("observedAt":"t","detail":"d","sourceRef":{"localResolutionId":"lr-2"},"resolution":null})");
  auto run = execute_approved_plan_job(inputs);
  ASSERT_TRUE(run.has_value()) << error_of(run);
  const json::Value record = stored_record(*run);
  std::string keys;
  for (const auto& entry : record.as_object()) keys += entry.key + ",";
  EXPECT_EQ(keys,
            "schemaVersion,buildId,recipeId,recipeRevision,planId,planHash,planSchemaVersion,environmentId,startedAt,"
            "finishedAt,status,inputs,jobs,planDeviations,recoveryPoints,evidenceSummary,");
  const json::Value plan = **orchestrator::read_approved_plan_document(inputs.plans, "p-1");
  EXPECT_EQ(compact(*record.get("recipeRevision")), "2.5");
  EXPECT_EQ(record.get("planHash")->as_string(), orchestrator::compute_plan_hash(plan));
  const orchestrator::RecipeDocumentStore recipes{production / "recipes", [] { return std::string("t"); }};
  const json::Value recipe = (*orchestrator::read_stored_recipe_document(recipes, "r-1"))->recipe;
  EXPECT_EQ(compact(*record.get("inputs")),
            R"({"recipeDigest":")" + orchestrator::json_sha256_digest(recipe) + R"(","localResolutionDigest":")" +
                compute_local_resolution_digest(plan) + R"(","planHash":")" + orchestrator::compute_plan_hash(plan) +
                "\"}");
  EXPECT_EQ(compact(*record.get("evidenceSummary")), R"({"evidenceIds":["e-1"]})");
  EXPECT_EQ(record.get("jobs")->as_array().size(), 2u);
  EXPECT_EQ(record.get("planDeviations")->as_array().size(), 0u);
  EXPECT_EQ(record.get("recoveryPoints")->as_array().size(), 1u);
  EXPECT_EQ(compact(*run), R"({"buildId":")" + record.get("buildId")->as_string() +
                               R"(","status":"succeeded","jobsRecorded":2,"deviationsRecorded":0})");

  // The command names the stored plan file by path and digest, for the recipe's project.
  ASSERT_EQ(editor->seen.size(), 1u);
  const unity_bridge::BridgeCommand& command = editor->seen[0];
  EXPECT_EQ(command.operation, unity_bridge::BridgeCommandKind::execute_production_job);
  EXPECT_FALSE(command.dry_run);
  EXPECT_EQ(command.project_id, "r-1");
  EXPECT_EQ(command.expected_project_fingerprint.value_or(""), "sha256:fp");
  EXPECT_TRUE(command.command_id.starts_with("job-"));
  EXPECT_NE(command.command_id.substr(4), record.get("buildId")->as_string());
  EXPECT_EQ(command.payload.plan_ref.value_or(""), ".telvo/bridge/plan-" + command.command_id + ".json");
  EXPECT_EQ(editor->projects[0], "r-1@" + inputs.project_root.string());
  EXPECT_EQ(record.get("jobs")->as_array()[0].get("commandId")->as_string(), command.command_id);

  // The editor reads the plan indented, members in their stored order.
  std::ifstream file(inputs.project_root / command.payload.plan_ref.value_or(""), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, json::to_pretty_string(plan));
  EXPECT_EQ(command.payload.plan_hash.value_or(""), "sha256:" + core::sha256_hex(text));
}

TEST(LocalResolutionDigest, OverJobInputsAndTheTargetSource) {
  EXPECT_EQ(compute_local_resolution_digest(parse("{}")),
            orchestrator::json_sha256_digest(parse(R"({"jobs":[],"target":null})")));
  EXPECT_EQ(compute_local_resolution_digest(parse(R"({"jobs":[{"inputs":{"a":1}},{"kind":"x"}],"target":{"x":1}})")),
            orchestrator::json_sha256_digest(parse(R"({"jobs":[{"a":1},null],"target":null})")));
  EXPECT_EQ(compute_local_resolution_digest(parse(R"({"jobs":5,"target":{"resolvedSource":{"k":2}}})")),
            orchestrator::json_sha256_digest(parse(R"({"jobs":[],"target":{"k":2}})")));
}

class JobRouteTest : public JobExecuteTest {
 protected:
  void SetUp() override {
    JobExecuteTest::SetUp();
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
    for (int i = 0; i < 6000; ++i) {
      auto task = store->load_task(id).value();
      if (task && orchestrator::is_terminal_state(task->state)) return *task;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "task " << id << " did not finish";
    return {};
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

  // A second request of the same plan is a task of its own with a record of its own; a plan id
  // the store refuses fails the task.
  const json::Value again = send("job.execute", R"({"planId":"p-1"})");
  const orchestrator::StoredTask second = finished(again.get("value")->get("taskId")->as_string());
  EXPECT_NE(second.task_id, task_id);
  EXPECT_NE(second.result->get("buildId")->as_string(), task.result->get("buildId")->as_string());
  const orchestrator::StoredTask refused =
      finished(send("job.execute", R"({"planId":"a/b"})").get("value")->get("taskId")->as_string());
  EXPECT_EQ(refused.state, orchestrator::TaskState::failed);
  EXPECT_EQ(refused.error->code, "telvo.plan.store_failed");
  EXPECT_EQ(refused.error->correlation_id, "corr-1");
}

}  // namespace
}  // namespace telvo::provider_host::test
