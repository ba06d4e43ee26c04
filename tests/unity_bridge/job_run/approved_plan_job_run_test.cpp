// The approved-plan job run over real store folders and a scripted editor: its checks in order
// (plan, hash, recipe, environment, plan file, command, bridge), run statuses, the stored job
// build record, the run as the task it submits, the local resolution digest and the job input
// list it is computed over.
#include "unity_bridge/job_run/approved_plan_job_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "orchestrator/documents/ids_and_digests.hpp"
#include "orchestrator/documents/job_documents.hpp"
#include "orchestrator/recipe_document_store.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "support/fake_clock.hpp"
#include "support/stored_task_end.hpp"
#include "support/record_reading.hpp"
#include "unity_bridge/job_run/approved_plan_job_fixture.hpp"

namespace telvo::unity_bridge {
namespace approved_plan_job_run_test {

namespace fs = std::filesystem;
using telvo::test::parse;

std::string compact(const json::Value& value) { return json::to_compact_string(value); }

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

using ApprovedPlanJobRun = testing::ApprovedPlanJobFixture;

TEST_F(ApprovedPlanJobRun, RunStopsAtTheFirstFailedCheck) {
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

TEST_F(ApprovedPlanJobRun, EnvironmentAndBridgeFailuresStoreNoRecord) {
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

TEST_F(ApprovedPlanJobRun, RunStatusFollowsTheEditorResult) {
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

TEST_F(ApprovedPlanJobRun, BuildRecordHoldsThePlanTheReceiptAndTheEvidence) {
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
  EXPECT_EQ(compact(*record.get("inputs")), R"({"recipeDigest":")" + orchestrator::json_sha256_digest(recipe) +
                                                R"(","localResolutionDigest":")" +
                                                compute_local_resolution_digest(plan) + R"(","planHash":")" +
                                                orchestrator::compute_plan_hash(plan) + "\"}");
  EXPECT_EQ(compact(*record.get("evidenceSummary")), R"({"evidenceIds":["e-1"]})");
  EXPECT_EQ(record.get("jobs")->as_array().size(), 2u);
  EXPECT_EQ(record.get("planDeviations")->as_array().size(), 0u);
  EXPECT_EQ(record.get("recoveryPoints")->as_array().size(), 1u);
  EXPECT_EQ(compact(*run), R"({"buildId":")" + record.get("buildId")->as_string() +
                               R"(","status":"succeeded","jobsRecorded":2,"deviationsRecorded":0})");

  // The command names the stored plan file by path and digest, for the recipe's project.
  ASSERT_EQ(editor->seen.size(), 1u);
  const BridgeCommand& command = editor->seen[0];
  EXPECT_EQ(command.operation, BridgeCommandKind::execute_production_job);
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

// The submitted task ends with the run's result and its stored record, or fails with the run's
// error, under the inputs' correlation id; each submission is a task of its own.
TEST_F(ApprovedPlanJobRun, TheSubmittedTaskEndsWithTheRun) {
  auto store = orchestrator::open_task_store(dir / "tasks.db").value();
  auto runtime = orchestrator::open_task_runtime(store, std::make_shared<telvo::testing::FakeClock>(),
                                                 std::make_shared<core::SequentialTaskIdGenerator>())
                     .value();
  const auto finished = [&](const std::string& id) { return telvo::testing::wait_for_stored_task_end(*store, id); };

  auto missing = submit_approved_plan_job_run(*runtime, inputs);
  ASSERT_TRUE(missing.has_value()) << missing.error().code;
  const orchestrator::StoredTask failed = finished(missing->task_id);
  EXPECT_EQ(failed.state, orchestrator::TaskState::failed);
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_EQ(failed.error->code, "telvo.plan.not_found");
  EXPECT_EQ(failed.error->correlation_id, "corr-1");
  EXPECT_FALSE(failed.result.has_value());

  write_plan();
  auto accepted = submit_approved_plan_job_run(*runtime, inputs);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().code;
  EXPECT_NE(accepted->task_id, missing->task_id);
  const orchestrator::StoredTask succeeded = finished(accepted->task_id);
  EXPECT_EQ(succeeded.state, orchestrator::TaskState::succeeded);
  EXPECT_EQ(succeeded.correlation_id, "corr-1");
  ASSERT_TRUE(succeeded.result.has_value());
  EXPECT_EQ(succeeded.result->get("status")->as_string(), "succeeded");
  EXPECT_TRUE(stored_record(*succeeded.result).is_object());
  EXPECT_EQ(editor->seen.size(), 1u);  // the plan that was not found reached no editor
}

TEST(LocalResolutionDigest, OverJobInputsAndTheTargetSource) {
  EXPECT_EQ(compute_local_resolution_digest(parse("{}")),
            orchestrator::json_sha256_digest(parse(R"({"jobs":[],"target":null})")));
  EXPECT_EQ(compute_local_resolution_digest(parse(R"({"jobs":[{"inputs":{"a":1}},{"kind":"x"}],"target":{"x":1}})")),
            orchestrator::json_sha256_digest(parse(R"({"jobs":[{"a":1},null],"target":null})")));
  EXPECT_EQ(compute_local_resolution_digest(parse(R"({"jobs":5,"target":{"resolvedSource":{"k":2}}})")),
            orchestrator::json_sha256_digest(parse(R"({"jobs":[],"target":{"k":2}})")));
}

TEST(JobInputs, OneEntryPerJobInOrder) {
  EXPECT_TRUE(collect_job_inputs(json::Array{}).empty());
  json::Value jobs =
      json::parse_json_value_text(R"([null,true,3,"t",[1],{"other":1},{"inputs":null},{"Inputs":{"a":1}},)"
                                  R"({"inputs":{"b":2,"a":[1,{"c":null}]}},{"inputs":"x"}])")
          .value();
  const std::vector<json::Value> inputs = collect_job_inputs(jobs.as_array());
  std::string texts;
  for (const auto& entry : inputs) texts += json::to_compact_string(entry) + ";";
  EXPECT_EQ(texts, R"(null;null;null;null;null;null;null;null;{"b":2,"a":[1,{"c":null}]};"x";)");
  json::Value copy = inputs[8];
  copy.as_object().insert("z", json::Value(true));
  EXPECT_EQ(json::to_compact_string(*jobs.as_array()[8].get("inputs")), R"({"b":2,"a":[1,{"c":null}]})");
}

}  // namespace approved_plan_job_run_test
}  // namespace telvo::unity_bridge
