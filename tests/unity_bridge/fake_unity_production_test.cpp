// The fake editor's production side, through the real batch runner: the inspection checks answer
// what the scenario scripts per operation (or no result), and a production job reads the plan
// file it is given and answers scripted or default steps and the snapshot id.
#include <gtest/gtest.h>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "unity_bridge/bridge_runner.hpp"
#include "unity_bridge/fake_unity.hpp"
#include "unity_bridge/plan_jobs.hpp"

namespace telvo::unity_bridge {
namespace {

using testing::FakeUnityWorld;

BridgeCommand check(const std::string& id, BridgeCommandKind operation) {
  BridgeCommand c;
  c.schema_version = 3;
  c.command_id = id;
  c.operation = operation;
  c.project_id = "inspection-1";
  c.payload.avatar_global_object_id = "g-1";
  return c;
}

std::string compact(const json::Value& value) { return json::to_compact_string(value); }

TEST(FakeUnityProduction, InspectionChecksAnswerTheirScripts) {
  FakeUnityWorld world;
  world.scenario(R"({"operations":{
      "validate_avatar":{"status":"failed","diagnostics":[{"code":"v","severity":"warning","message":"m"}],
                         "data":{"checks":[1]}},
      "inspect_lighting":{"noResult":true}}})");
  auto runner = new_unity_bridge_runner(world.editor, testing::system_runner());
  const MaterialTargetProject project{"inspection-1", world.project};

  auto validated = runner->run_bridge_command(project, check("i-00", BridgeCommandKind::validate_avatar));
  ASSERT_TRUE(validated.has_value()) << validated.error().to_string();
  EXPECT_EQ(validated->status, UnityResultStatus::failed);
  ASSERT_EQ(validated->diagnostics.size(), 1u);
  EXPECT_EQ(validated->diagnostics[0].severity, orchestrator::DiagnosticSeverity::warning);
  EXPECT_EQ(compact(*validated->data.get("checks")), "[1]");

  auto plain = runner->run_bridge_command(project, check("i-01", BridgeCommandKind::analyze_performance));
  ASSERT_TRUE(plain.has_value()) << plain.error().to_string();
  EXPECT_EQ(plain->status, UnityResultStatus::succeeded);
  EXPECT_TRUE(plain->diagnostics.empty());

  auto silent = runner->run_bridge_command(project, check("i-03", BridgeCommandKind::inspect_lighting));
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().kind, UnityRunErrorKind::result_missing);
}

class FakeUnityJob : public ::testing::Test {
 protected:
  // The fake's own fingerprint of the project, as its inspection reports it.
  std::string fingerprint() {
    BridgeCommand inspect;
    inspect.command_id = "inspect-1";
    inspect.project_id = "p";
    auto result = runner->run_bridge_command({"p", world.project}, inspect);
    EXPECT_TRUE(result.has_value());
    return result.has_value() ? result->data.get("projectFingerprint")->as_string() : std::string();
  }

  Result<UnityResult, UnityRunError> run_job(const std::string& id, const std::string& plan_text) {
    auto stored = store_plan_document(world.project, id, plan_text);
    EXPECT_TRUE(stored.has_value());
    auto command = build_plan_job_command(id, "r-1", false, fingerprint(), *stored, "0.3");
    EXPECT_TRUE(command.has_value());
    return runner->run_bridge_command({"r-1", world.project}, *command);
  }

  FakeUnityWorld world;
  std::shared_ptr<UnityBridgeRunner> runner = new_unity_bridge_runner(world.editor, testing::system_runner());
};

constexpr const char* kPlan = R"({"schemaVersion":"0.3","planId":"p-1","jobs":[{"jobId":"a"},{"jobId":"b"}]})";

TEST_F(FakeUnityJob, DefaultStepsOnePerPlannedJob) {
  auto result = run_job("job-1", kPlan);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(result->status, UnityResultStatus::succeeded);
  EXPECT_EQ(compact(*result->data.get("steps")), R"([{"status":"executed"},{"status":"executed"}])");
  EXPECT_EQ(result->data.get("planId")->as_string(), "p-1");
  EXPECT_FALSE(result->snapshot_id.has_value());
}

TEST_F(FakeUnityJob, ScriptedStepsDiagnosticsAndSnapshot) {
  world.scenario(R"({"operations":{"execute_production_job":{
      "steps":[{"status":"executed"},{"status":"skipped","warning":"w"}],
      "diagnostics":[{"code":"x","severity":"warning","message":"m"}],"snapshotId":"snap-1"}}})");
  auto result = run_job("job-2", kPlan);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(compact(*result->data.get("steps")), R"([{"status":"executed"},{"status":"skipped","warning":"w"}])");
  ASSERT_EQ(result->diagnostics.size(), 1u);
  EXPECT_EQ(result->diagnostics[0].code, "x");
  EXPECT_EQ(result->snapshot_id.value_or(""), "snap-1");
}

TEST_F(FakeUnityJob, AlteredPlanFileIsRejected) {
  auto stored = store_plan_document(world.project, "job-3", kPlan);
  ASSERT_TRUE(stored.has_value());
  testing::write_text(world.project / stored->plan_ref, R"({"schemaVersion":"0.3","planId":"p-2"})");
  auto command = build_plan_job_command("job-3", "r-1", false, fingerprint(), *stored, "0.3");
  ASSERT_TRUE(command.has_value());
  auto result = runner->run_bridge_command({"r-1", world.project}, *command);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(result->status, UnityResultStatus::rejected);
  ASSERT_EQ(result->diagnostics.size(), 1u);
  EXPECT_EQ(result->diagnostics[0].message, "planHash differs");
}

}  // namespace
}  // namespace telvo::unity_bridge
