// The avatar inspection run over a scripted bridge: the five check commands, the evidence stored
// from five, one and no results, the run's two errors, and the run as the task it submits.
#include "unity_bridge/avatar_inspection_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/json_write.hpp"
#include "orchestrator/documents/inspection_evidence.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "unity_bridge/scripted_bridge.hpp"
#include "support/stored_task_end.hpp"

namespace telvo::unity_bridge {
// Named, as the test files of one unity batch share their anonymous namespace.
namespace avatar_inspection_run_test {

using K = BridgeCommandKind;
using S = UnityResultStatus;

std::string compact(const json::Value& value) { return json::to_compact_string(value); }

UnityResult result_with(std::vector<orchestrator::Diagnostic> diagnostics, UnityResultStatus status) {
  UnityResult result;
  result.status = status;
  result.diagnostics = std::move(diagnostics);
  return result;
}

json::Value avatar_ref() {
  json::Object ref;
  ref.insert("ref", json::Value("a"));
  ref.insert("note", json::Value("x"));
  return json::Value(std::move(ref));
}

class AvatarInspectionRunTest : public ::testing::Test {
 protected:
  AvatarInspectionInputs inputs() const {
    return {orchestrator::JobDocumentStore{dir / "inspections", {}},
            bridge,
            dir / "project",
            "2022.3.22f1",
            avatar_ref(),
            "g-1",
            "corr-1",
            std::make_shared<telvo::testing::FakeClock>("2026-12-14T10:00:00.000Z")};
  }

  json::Value stored(const std::string& id) const {
    auto document = orchestrator::read_inspection_document(inputs().inspections, id);
    EXPECT_TRUE(document.has_value() && *document) << id;
    return document.has_value() && *document ? **document : json::Value();
  }

  telvo::testing::TempDir dir;
  std::shared_ptr<testing::ScriptedBridge> bridge = std::make_shared<testing::ScriptedBridge>();
};

TEST_F(AvatarInspectionRunTest, StoresTheEvidenceOfFiveAndOneResults) {
  const std::string first_sentence = "性能维 basis=bridge_local_estimate 为本地结构估算，不是 VRChat 官方性能等级。";
  struct Case {
    std::string name;
    std::map<K, UnityResult> answers;
    std::string overall, note_tail, dimension_statuses, operations;
  };
  const Case cases[] = {
      {"five",
       {{K::validate_avatar, result_with({}, S::failed)},
        {K::analyze_performance, result_with({{"p", orchestrator::DiagnosticSeverity::warning, "m"}}, S::succeeded)},
        {K::inspect_avatar_references, result_with({}, S::succeeded)},
        {K::inspect_lighting, result_with({}, S::rejected)},
        {K::inspect_upload_readiness, result_with({}, S::succeeded)}},
       "warn",
       "",
       "pass,warn,pass,pass,pass",
       "failed,succeeded,succeeded,rejected,succeeded"},
      {"one",
       {{K::analyze_performance, result_with({}, S::succeeded)}},
       "warn",
       "本次未观测维度（functional、dependencies、lighting、upload_readiness）以 unavailable 如实缺席。",
       "unavailable,pass,unavailable,unavailable,unavailable",
       "succeeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge->answers = c.answers;
    bridge->seen.clear();
    bridge->projects.clear();
    auto result = run_avatar_inspection(inputs());
    ASSERT_TRUE(result.has_value()) << result.error().code;
    const std::string id = result->get("inspectionId")->as_string();
    EXPECT_EQ(compact(*result), R"({"kind":"inspection.requestRun","inspectionId":")" + id + R"(","overallStatus":")" +
                                    c.overall + "\"}");

    // Five dry runs in the project "inspection-<id>" at the project root, nothing but the avatar
    // in their payloads.
    const K operations[] = {K::validate_avatar, K::analyze_performance, K::inspect_avatar_references,
                            K::inspect_lighting, K::inspect_upload_readiness};
    const unsigned schema[] = {1, 1, 3, 3, 3};
    ASSERT_EQ(bridge->seen.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
      BridgeCommand expected;
      expected.schema_version = static_cast<std::uint8_t>(schema[i]);
      expected.command_id = id + "-0" + std::to_string(i);
      expected.operation = operations[i];
      expected.project_id = "inspection-" + id;
      expected.dry_run = true;
      expected.payload.avatar_global_object_id = "g-1";
      EXPECT_EQ(bridge->seen[i], expected) << i;
      EXPECT_EQ(build_inspection_check_command(expected.command_id, expected.project_id, operations[i], "g-1"),
                expected);
      EXPECT_EQ(bridge->projects[i], "inspection-" + id + "@" + (dir / "project").string());
    }

    const json::Value document = stored(id);
    EXPECT_EQ(document.get("inspectionId")->as_string(), id);
    EXPECT_EQ(compact(*document.get("avatarRef")), R"({"ref":"a","note":"x"})");
    EXPECT_EQ(document.get("performedAt")->as_string(), "2026-12-14T10:00:00.000Z");
    EXPECT_EQ(document.get("note")->as_string(), first_sentence + c.note_tail);
    EXPECT_EQ(document.get("overallStatus")->as_string(), c.overall);
    EXPECT_EQ(document.get("bridge")->get("editorVersion")->as_string(), "2022.3.22f1");
    EXPECT_EQ(document.get("bridge")->get("bridgeSchemaVersion")->as_unsigned(), 3u);
    std::string statuses, summaries;
    for (const json::Value& d : document.get("dimensions")->as_array()) {
      statuses += (statuses.empty() ? "" : ",") + d.get("status")->as_string();
    }
    for (const json::Value& o : document.get("bridge")->get("operations")->as_array()) {
      summaries += (summaries.empty() ? "" : ",") + o.get("status")->as_string();
    }
    EXPECT_EQ(statuses, c.dimension_statuses);
    EXPECT_EQ(summaries, c.operations);
  }
}

// No result at all is the bridge's failure and stores nothing; a store that cannot write is the
// store's, with its message as the detail.
TEST_F(AvatarInspectionRunTest, NoResultAndAStoreThatCannotWriteAreTheRunsErrors) {
  struct Case {
    std::string name;
    std::map<K, UnityResult> answers;
    bool store_blocked;  // a file where the inspections folder belongs
    std::string code, key;
    core::ErrorCategory category;
  };
  const Case cases[] = {
      {"no result",
       {},
       false,
       "telvo.inspection.bridge_failed",
       "errors.inspection.bridgeFailed",
       core::ErrorCategory::external_failure},
      {"store blocked",
       {{K::validate_avatar, result_with({}, S::succeeded)}},
       true,
       "telvo.inspection.store_failed",
       "errors.inspection.storeFailed",
       core::ErrorCategory::internal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge->answers = c.answers;
    bridge->seen.clear();
    if (c.store_blocked) std::ofstream(dir / "inspections") << "not a folder";
    auto failed = run_avatar_inspection(inputs());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, c.code);
    EXPECT_EQ(failed.error().message_key, c.key);
    EXPECT_EQ(failed.error().category, c.category);
    EXPECT_EQ(failed.error().correlation_id, "corr-1");
    EXPECT_FALSE(failed.error().recoverable);
    EXPECT_FALSE(failed.error().retryable);
    EXPECT_EQ(bridge->seen.size(), 5u);
    if (c.store_blocked) {
      ASSERT_TRUE(failed.error().params);
      EXPECT_FALSE(failed.error().params->at("detail").as_text().empty());
    } else {
      EXPECT_FALSE(failed.error().params);
      EXPECT_FALSE(std::filesystem::exists(dir / "inspections"));
    }
  }
}

// The submitted task ends with the run's result, or fails with its error, under the inputs'
// correlation id.
TEST_F(AvatarInspectionRunTest, TheSubmittedTaskEndsWithTheRun) {
  auto store = orchestrator::open_task_store(dir / "tasks.db").value();
  auto runtime = orchestrator::open_task_runtime(store, std::make_shared<telvo::testing::FakeClock>(),
                                                 std::make_shared<core::SequentialTaskIdGenerator>())
                     .value();
  const auto finished = [&](const std::string& id) { return telvo::testing::wait_for_stored_task_end(*store, id); };

  bridge->answers = {{K::analyze_performance, result_with({}, S::succeeded)}};
  auto accepted = submit_avatar_inspection_run(*runtime, inputs());
  ASSERT_TRUE(accepted.has_value()) << accepted.error().code;
  const orchestrator::StoredTask succeeded = finished(accepted->task_id);
  EXPECT_EQ(succeeded.state, orchestrator::TaskState::succeeded);
  EXPECT_EQ(succeeded.correlation_id, "corr-1");
  ASSERT_TRUE(succeeded.result);
  EXPECT_EQ(succeeded.result->get("kind")->as_string(), "inspection.requestRun");
  EXPECT_EQ(stored(succeeded.result->get("inspectionId")->as_string()).get("overallStatus")->as_string(),
            succeeded.result->get("overallStatus")->as_string());

  bridge->answers.clear();
  auto refused = submit_avatar_inspection_run(*runtime, inputs());
  ASSERT_TRUE(refused.has_value());
  const orchestrator::StoredTask failed = finished(refused->task_id);
  EXPECT_EQ(failed.state, orchestrator::TaskState::failed);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->code, "telvo.inspection.bridge_failed");
}

}  // namespace avatar_inspection_run_test
}  // namespace telvo::unity_bridge
