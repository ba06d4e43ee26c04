// Restore points and rollback: the plan and its digests, the execution with its drift checks,
// the pre-patch target, and the failure paths with the protected copy; then snapshot pruning
// and its shared log.
#include <gtest/gtest.h>

#include <set>

#include "kelm_engine_fixture.hpp"
#include "orchestrator/kelm_engine/face_tracking_marker.hpp"
#include "orchestrator/kelm_engine/rollback_flow.hpp"
#include "orchestrator/kelm_engine/snapshot_prune.hpp"
#include "orchestrator/kelm_engine/sdk_fix_flow.hpp"

namespace telvo::orchestrator {
namespace rollback_flow_test {

namespace fs = std::filesystem;
using test::outcome_text;

class KelmRollback : public test::KelmEngineFixture {
 protected:
  // An assembled line (restore point n3-snap-1 = the prepared project) after an SDK fix, whose
  // restore point n3-snap-2 is the assembled project.
  void line_with_restore_point() {
    assemble_line();
    ProductionRun run = stored();
    run.result.as_object().find("facts")->as_object().insert(
        "sdkReview", test::parse_json(R"({"issues":[{"canFix":true,"text":"Fix A"}]})"));
    ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
    ASSERT_EQ(outcome_text(fix_run_with_sdk(*service, kRunId, std::vector<std::string>{"Fix A"}, task())), "ok");
    adapter->calls.clear();
  }
  std::string planned_digest(bool pre_patch = false) {
    auto plan = build_rollback_plan(*service, kRunId);
    EXPECT_TRUE(plan.has_value());
    if (!plan) return {};
    const json::Value& target = pre_patch ? *plan->get("prePatch") : *plan;
    return target.get("planDigest")->as_string();
  }
  std::set<std::string> snapshot_folders() {
    std::set<std::string> names;
    const fs::path folder = service->root() / "projects" / kRunId / ".telvo" / "snapshots";
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }
};

TEST_F(KelmRollback, PlanFormAndRefusals) {
  prepare_line();
  EXPECT_EQ(outcome_text(build_rollback_plan(*service, kRunId)),
            "snapshot_missing: This project has no retained restore point.");
  reset();
  line_with_restore_point();
  auto plan = build_rollback_plan(*service, kRunId);
  ASSERT_TRUE(plan.has_value());
  std::vector<std::string> keys;
  for (const auto& m : plan->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "runId", "planDigest", "snapshotId", "projectRoot",
                                            "currentChanged", "preserveCurrent"}));
  EXPECT_EQ(plan->get("snapshotId")->as_string(), "n3-snap-2");
  EXPECT_FALSE(plan->get("currentChanged")->as_bool());
  EXPECT_TRUE(plan->get("preserveCurrent")->as_bool());
  adapter->content += 1;
  EXPECT_TRUE(build_rollback_plan(*service, kRunId)->get("currentChanged")->as_bool());
  ProductionRun run = stored();
  run.phase = "restoring";
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  EXPECT_EQ(outcome_text(build_rollback_plan(*service, kRunId)),
            "inspect_required: Reinspect interrupted work before reviewing a restore.");
  // An interrupted assembly that the restore point can undo gets a plan.
  run.phase = "assembling";
  run.steps.push_back(ProductionStep{"assembly", "Bind", "running", "", "2026-03-01T10:00:00.000Z", {}});
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  EXPECT_EQ(outcome_text(build_rollback_plan(*service, kRunId)), "ok");
  adapter->locked = true;
  EXPECT_EQ(build_rollback_plan(*service, kRunId).error().code, "telvo.kelm_production.project_open");
  EXPECT_EQ(outcome_text(parse_restore_target(std::string_view("PrePatch"))),
            "params_invalid: Choose the restore point or the state before the creator patch.");
  EXPECT_FALSE(*parse_restore_target(std::nullopt));
  EXPECT_TRUE(*parse_restore_target(std::string_view("prePatch")));
}

TEST_F(KelmRollback, RollbackToTheRestorePointAndBackAgain) {
  line_with_restore_point();
  const ProductionRun before = stored();
  ASSERT_EQ(outcome_text(rollback_run(*service, kRunId, planned_digest(), false, task())), "ok");
  ProductionRun run = stored();
  EXPECT_EQ(run.phase, "ready");
  EXPECT_FALSE(run.completed_at.has_value());
  EXPECT_EQ(adapter->restored, std::vector<std::string>{"n3-snap-2"});
  EXPECT_EQ(run.snapshot_id, "n3-snap-3");
  EXPECT_EQ(snapshot_folders(), std::set<std::string>{"n3-snap-3"});
  EXPECT_EQ(run.revisions[0].before, RevisionTrigger::restore);
  EXPECT_FALSE(run.revisions[0].edited_in_unity);
  EXPECT_EQ(run.selection, before.snapshot_selection);
  std::vector<std::string> keys;
  for (auto it = run.steps.end() - 3; it != run.steps.end(); ++it) keys.push_back(it->key + ":" + it->state);
  EXPECT_EQ(keys, (std::vector<std::string>{"protect_current:succeeded", "restore:succeeded", "reinspect:succeeded"}));
  // A second rollback to the restore point undoes the first.
  ASSERT_EQ(outcome_text(rollback_run(*service, kRunId, planned_digest(), false, task())), "ok");
  EXPECT_EQ(adapter->restored.back(), "n3-snap-3");
}

TEST_F(KelmRollback, DigestChecksRefuseBeforeAndDuringTheRollback) {
  line_with_restore_point();
  const std::string digest = planned_digest();
  const std::string text = stored_text();
  const std::size_t versions = stored().revisions.size();
  const std::string changed = "plan_drift: The project or restore point changed. Review the restore again.";
  EXPECT_EQ(outcome_text(rollback_run(*service, kRunId, std::string(64, 'a'), false, task())), changed);
  EXPECT_EQ(outcome_text(rollback_run(*service, kRunId, digest, true, task())),
            "snapshot_missing: This line no longer keeps a state from before the creator patch.");
  // The restore point's folder is gone since the review.
  fs::rename(service->root() / "projects" / kRunId / ".telvo" / "snapshots" / "n3-snap-2",
             service->root() / "projects" / kRunId / ".telvo" / "moved");
  EXPECT_EQ(outcome_text(rollback_run(*service, kRunId, digest, false, task())), changed);
  fs::rename(service->root() / "projects" / kRunId / ".telvo" / "moved",
             service->root() / "projects" / kRunId / ".telvo" / "snapshots" / "n3-snap-2");
  EXPECT_EQ(stored_text(), text);
  // An edit between the review and the rollback.
  adapter->content += 1;
  EXPECT_EQ(outcome_text(rollback_run(*service, kRunId, digest, false, task())), changed);
  EXPECT_EQ(stored_text(), text);
  // An edit while the current project is protected: nothing is restored, no recovery.
  const std::string fresh = planned_digest();
  adapter->on_call = [&](std::string_view slot) {
    if (slot == "create_work_snapshot") adapter->content += 1;
  };
  EXPECT_EQ(outcome_text(rollback_run(*service, kRunId, fresh, false, task())),
            "project_drift: The project changed while protecting it. Review the restore again.");
  ProductionRun run = stored();
  EXPECT_FALSE(run.recovery.has_value());
  EXPECT_TRUE(adapter->restored.empty());
  EXPECT_EQ(run.steps.back().key + ":" + run.steps.back().state, "restore:failed");
  // The previous restore point stays the way back; the protected copy is pruned.
  EXPECT_EQ(run.snapshot_id, "n3-snap-2");
  EXPECT_EQ(snapshot_folders(), std::set<std::string>{"n3-snap-2"});
  EXPECT_EQ(run.revisions.size(), versions);
}

TEST_F(KelmRollback, FailedReinspectionRestoresTheProtectedCopy) {
  struct Case {
    std::string name;
    bool protected_restore_fails;
    std::optional<std::string> recovery;
  };
  const Case cases[] = {{"restored", false, "restored"},
                        {"protected copy fails", true, "restore_failed: telvo.kelm_production.restore_failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    line_with_restore_point();
    const ProductionRun before = stored();
    adapter->fail("run_prepare_operation", test::kelm_error("bridge_failed", "No."));
    if (c.protected_restore_fails) adapter->fail_call("restore_work_snapshot", 2, test::kelm_error("restore_failed", "Gone."));
    EXPECT_EQ(outcome_text(rollback_run(*service, kRunId, planned_digest(), false, task())), "bridge_failed: No.");
    ProductionRun run = stored();
    EXPECT_EQ(run.recovery, c.recovery);
    EXPECT_EQ(run.selection, before.selection);
    EXPECT_EQ(run.optimizer, before.optimizer);
    EXPECT_EQ(run.sources, before.sources);
    EXPECT_TRUE(run.result.is_null());
    EXPECT_EQ(adapter->restored.front(), "n3-snap-2");
    if (c.protected_restore_fails) {
      EXPECT_EQ(run.revisions.size(), before.revisions.size() + 1);
      EXPECT_EQ(run.revisions[0].before, RevisionTrigger::restore);
      EXPECT_EQ(run.snapshot_id, "n3-snap-3");
      EXPECT_EQ(snapshot_folders(), (std::set<std::string>{"n3-snap-2", "n3-snap-3"}));
    } else {
      EXPECT_EQ(adapter->restored.back(), "n3-snap-3");
      EXPECT_EQ(run.revisions, before.revisions);
      EXPECT_EQ(run.snapshot_id, "n3-snap-2");
      EXPECT_EQ(snapshot_folders(), std::set<std::string>{"n3-snap-2"});
    }
  }
}

TEST_F(KelmRollback, InterruptedAssemblyAndThePrePatchTarget) {
  line_with_restore_point();
  ProductionRun run = stored();
  run.phase = "assembling";
  run.steps.push_back(ProductionStep{"assembly", "Bind", "running", "", "2026-03-01T10:00:00.000Z", {}});
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  clock->advance(std::chrono::seconds(2));
  adapter->content += 1;  // edited in Unity since the last check
  ASSERT_EQ(outcome_text(rollback_run(*service, kRunId, planned_digest(), false, task())), "ok");
  run = stored();
  const auto interrupted = std::find_if(run.steps.begin(), run.steps.end(),
                                        [](const ProductionStep& s) { return s.state == "interrupted"; });
  ASSERT_NE(interrupted, run.steps.end());
  EXPECT_EQ(interrupted->key, "assembly");
  EXPECT_EQ(interrupted->ended_at, "2026-03-01T10:00:02.000Z");
  EXPECT_TRUE(run.revisions[0].edited_in_unity);

  // A pre-patch state is offered only while the patch needs a manual replay.
  const std::string pre = *run.snapshot_id;
  run.ft_pre_patch_snapshot = "n3-snap-1";
  adapter->snapshots["n3-snap-1"] = 1;
  fs::create_directories(service->root() / "projects" / kRunId / ".telvo" / "snapshots" / "n3-snap-1");
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  EXPECT_EQ(build_rollback_plan(*service, kRunId)->get("prePatch"), nullptr);
  fs::create_directories(run.project_root / "ProjectSettings");
  ASSERT_TRUE(core::write_file_flushed(run.project_root / kFaceTrackingSettingsFile, "{}"));
  auto plan = build_rollback_plan(*service, kRunId);
  ASSERT_NE(plan->get("prePatch"), nullptr);
  EXPECT_EQ(plan->get("prePatch")->get("snapshotId")->as_string(), "n3-snap-1");
  EXPECT_EQ(outcome_text(rollback_run(*service, kRunId, planned_digest(true), false, task())),
            "plan_drift: The project or restore point changed. Review the restore again.");
  ASSERT_EQ(outcome_text(rollback_run(*service, kRunId, planned_digest(true), true, task())), "ok");
  run = stored();
  EXPECT_FALSE(run.ft_pre_patch_snapshot.has_value());
  EXPECT_EQ(adapter->restored.back(), "n3-snap-1");
  EXPECT_NE(run.snapshot_id, pre);
}

TEST_F(KelmRollback, PruningKeepsTheRestorePointAndLogsWhatItRemoved) {
  const fs::path log = dir / "kelm-production" / "snapshot-prune.json";
  ProductionRun run;
  run.run_id = kRunId;
  run.project_root = service->root() / "projects" / kRunId;
  prune_run_snapshots(*service, run);
  EXPECT_EQ(adapter->count("prune_work_snapshots"), 0);
  EXPECT_FALSE(fs::exists(log));
  run.snapshot_id = "keep";
  adapter->snapshots = {{"keep", 1}};
  prune_run_snapshots(*service, run);
  EXPECT_FALSE(fs::exists(log));
  // 48 old entries and 5 new ones keep the last 50.
  json::Array old;
  for (int i = 0; i < 48; ++i) old.push_back(json::Value(i));
  fs::create_directories(log.parent_path());
  ASSERT_TRUE(core::write_file_flushed(log, json::to_pretty_string(json::Value(old))));
  for (int i = 0; i < 5; ++i) adapter->snapshots["old-" + std::to_string(i)] = 1;
  prune_run_snapshots(*service, run);
  auto entries = json::parse_json_value_text(*core::read_file(log, 1 << 20));
  ASSERT_TRUE(entries && entries->is_array());
  ASSERT_EQ(entries->as_array().size(), 50u);
  EXPECT_EQ(entries->as_array()[0], json::Value(3));
  EXPECT_EQ(json::to_compact_string(entries->as_array()[49]),
            R"({"at":"2026-03-01T10:00:00.000Z","runId":"n3-run1","diagnostic":"snapshot old-4 pruned"})");
  EXPECT_FALSE(fs::exists(log.parent_path() / "snapshot-prune.pending"));
  // A log that is not an array starts anew; the pre-patch state is kept only while needed.
  ASSERT_TRUE(core::write_file_flushed(log, "{\"a\":1}"));
  run.ft_pre_patch_snapshot = "pre";
  adapter->snapshots = {{"keep", 1}, {"pre", 1}, {"x", 1}};
  prune_run_snapshots(*service, run);
  EXPECT_EQ(adapter->kept.back(), std::vector<std::string>{"keep"});
  EXPECT_EQ(json::parse_json_value_text(*core::read_file(log, 1 << 20))->as_array().size(), 2u);
  fs::create_directories(run.project_root / "ProjectSettings");
  ASSERT_TRUE(core::write_file_flushed(run.project_root / kFaceTrackingSettingsFile, "{}"));
  EXPECT_EQ(snapshots_to_keep(run), (std::vector<std::string>{"keep", "pre"}));
  run.ft_pre_patch_snapshot = "keep";
  EXPECT_EQ(snapshots_to_keep(run), (std::vector<std::string>{"keep", "keep"}));
}

}  // namespace rollback_flow_test
}  // namespace telvo::orchestrator
