// The face-tracking creator patch on the scripted adapter: the plan and its digest, the refusals
// that change nothing, a patch that succeeds (and a second one that keeps the first restore
// point), and the failure paths with the restore succeeding, failing or left out.
#include <gtest/gtest.h>

#include "orchestrator/kelm_engine/kelm_engine_fixture.hpp"
#include "orchestrator/kelm_production/json_text_forms.hpp"
#include "orchestrator/kelm_scene_changes/face_tracking_patch.hpp"

namespace telvo::orchestrator {
namespace face_tracking_patch_test {

using test::outcome_text;

constexpr const char* kScript = "Assets/s-outfit/Editor/FaceSetup.cs";
const std::string kMenuId(64, 'c');

json::Value face_tracking(bool manual_replay) {
  return test::parse_json(std::string(R"({"schemaVersion":"0.1","evidence":"unity_source",
    "observedAt":"2026-03-01T10:00:00.0000000Z","state":"observed","runtime":"unknown",
    "builtParameterBudget":"unknown","truncated":false,"manualReplayRequired":)") +
                          (manual_replay ? "true" : "false") + R"(,"expressionParametersObserved":false,
    "sourceSyncedParameterBits":0,"meshes":[],"parameters":[],"components":[],
    "patchMenus":[{"id":")" + kMenuId + R"(","sourceId":"s-outfit","scriptPath":")" + kScript +
                          R"(","menuPath":"Creator/Face Tracking/Setup"}]})");
}

class FaceTrackingPatchFlows : public test::KelmEngineFixture {
 protected:
  // An assembled line whose outfit source ships the creator script and whose facts list its menu.
  void patchable_line() {
    assemble_line();
    json::Value facts = adapter->facts;
    facts.as_object().set("faceTracking", face_tracking(false));
    ProductionRun run = stored();
    run.sources[1].asset_paths.push_back(kScript);
    run.result.as_object().set("facts", facts);
    ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
    // The creator session and every inspection after it report the manual-replay boundary.
    facts.as_object().set("faceTracking", face_tracking(true));
    adapter->facts = facts;
    adapter->calls.clear();
  }
  std::string digest() {
    auto plan = plan_face_tracking_patch(*service, kRunId, kMenuId);
    EXPECT_TRUE(plan.has_value()) << outcome_text(plan);
    return plan ? plan->get("planDigest")->as_string() : std::string();
  }
  Result<void, core::AppErrorV1> apply(std::string reviewed = "", bool confirmed = true) {
    if (reviewed.empty()) reviewed = digest();
    return apply_face_tracking_patch(*service, kRunId, kMenuId, reviewed, confirmed, task());
  }
};

TEST_F(FaceTrackingPatchFlows, ThePlanBindsTheLineAndTheMenu) {
  patchable_line();
  auto plan = plan_face_tracking_patch(*service, kRunId, kMenuId);
  ASSERT_TRUE(plan.has_value()) << outcome_text(plan);
  const ProductionRun run = stored();
  const std::string digest = plan->get("planDigest")->as_string();
  plan->as_object().remove("planDigest");
  EXPECT_EQ(json::to_compact_string(*plan),
            R"({"schemaVersion":"0.1","runId":"n3-run1","revision":)" + std::to_string(run.revision) +
                R"(,"projectFingerprint":")" + run.project_fingerprint + R"(","unityFingerprint":")" +
                run.unity_fingerprint + R"(","menu":{"id":")" + kMenuId +
                R"(","sourceId":"s-outfit","scriptPath":"Assets/s-outfit/Editor/FaceSetup.cs",)"
                R"("menuPath":"Creator/Face Tracking/Setup"},"avatarGlobalObjectId":"GlobalObjectId_V1-2-avatar",)"
                R"("execution":"interactive_editor","replay":"manual","requiresTrustedCodeConfirmation":true,)"
                R"("warning":"Creator code runs with Editor privileges. The restore point covers only the work )"
                R"(project. Finish on the same Avatar. Recipe and version replay will require manual reapplication."})");
  EXPECT_EQ(digest, hex_lower(sha256_digest_bytes(json::to_compact_string(*plan))));
}

TEST_F(FaceTrackingPatchFlows, APatchRecordsItsVersionAndTheFirstRestorePoint) {
  patchable_line();
  const ProductionRun before = stored();
  ASSERT_EQ(outcome_text(apply()), "ok");
  ProductionRun run = stored();
  EXPECT_EQ(run.phase, "succeeded");
  EXPECT_FALSE(run.recovery.has_value());
  const std::vector<std::string> steps = step_keys_and_states(run);
  EXPECT_EQ(std::vector<std::string>(steps.end() - 3, steps.end()),
            (std::vector<std::string>{"snapshot:succeeded", "face_tracking:succeeded", "inspect:succeeded"}));
  ASSERT_EQ(run.revisions.size(), before.revisions.size() + 1);
  EXPECT_EQ(run.revisions[0].before, RevisionTrigger::face_tracking);
  const std::optional<std::string> first = run.snapshot_id;
  EXPECT_EQ(run.ft_pre_patch_snapshot, first);
  EXPECT_EQ(adapter->count("run_face_tracking_patch_operation"), 1);

  // A second patch on a line already in manual replay keeps the first restore point, which
  // pruning keeps too.
  ASSERT_EQ(outcome_text(apply()), "ok");
  run = stored();
  EXPECT_NE(run.snapshot_id, first);
  EXPECT_EQ(run.ft_pre_patch_snapshot, first);
  EXPECT_EQ(adapter->snapshots.count(*first), 1u);
}

TEST_F(FaceTrackingPatchFlows, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::function<void()> script;
    bool confirmed;
    bool stale_digest;
    std::string outcome;
  };
  const Case cases[] = {
      {"not confirmed", [] {}, false, false,
       "confirmation_required: The player must confirm this creator code and its replay limits."},
      {"stale review", [] {}, true, true, "plan_drift: Review the current creator patch again."},
      {"Unity holds the project", [&] { adapter->locked = true; }, true, false,
       "project_open: Unity has this line's project open. Close that Unity window, then try again. You can save and "
       "close Unity first."},
      {"script not in the source",
       [&] {
         ProductionRun run = stored();
         run.sources[1].asset_paths.pop_back();
         ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
       },
       true, false, "face_tracking_menu_unavailable: Select an unambiguous imported menu from the latest inspection."},
      {"no face-tracking facts",
       [&] {
         ProductionRun run = stored();
         run.result.as_object().find("facts")->as_object().remove("faceTracking");
         ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
       },
       true, false, "receipt_invalid: Invalid face tracking facts."},
      {"line not completed",
       [&] {
         ProductionRun run = stored();
         run.phase = "failed";
         ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
       },
       true, false, "inspect_required: Inspect a completed line before adding face tracking."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    patchable_line();
    const std::string reviewed = digest();
    c.script();
    const std::string stored_before = stored_text();
    EXPECT_EQ(outcome_text(apply(c.stale_digest ? std::string(64, '0') : reviewed, c.confirmed)), c.outcome);
    EXPECT_EQ(stored_text(), stored_before);
    EXPECT_EQ(adapter->snapshot_counter, 1) << "only the assembly's snapshot";
  }
}

TEST_F(FaceTrackingPatchFlows, FailuresAfterTheSnapshotRestoreUnlessTheEditorMayStillRun) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string outcome;
    std::optional<std::string> recovery;
    bool restored;
  };
  const Case cases[] = {
      {"no replay boundary",
       [&] {
         json::Value facts = adapter->facts;
         facts.as_object().set("faceTracking", face_tracking(false));
         adapter->facts_by_slot["run_face_tracking_patch_operation"] = facts;
       },
       "receipt_invalid: The creator session did not record its manual replay boundary.", "restored", true},
      {"avatar replaced",
       [&] {
         json::Value facts = adapter->facts;
         facts.as_object().set("avatarGlobalObjectId", "GlobalObjectId_V1-2-other");
         adapter->facts_by_slot["run_prepare_operation"] = facts;
       },
       "face_tracking_target_changed: The patch did not retain the owned Avatar and its outfits.", "restored", true},
      {"editor processes unconfirmed",
       [&] {
         adapter->fail("run_face_tracking_patch_operation", test::kelm_error("process_cleanup_unverified"));
       },
       "process_cleanup_unverified: Scripted failure.",
       "restore_failed: telvo.kelm_production.process_cleanup_unverified", false},
      {"restore fails",
       [&] {
         adapter->fail("run_face_tracking_patch_operation", test::kelm_error("bridge_failed"));
         adapter->fail("restore_work_snapshot", test::kelm_error("restore_failed", "Cannot."));
       },
       "bridge_failed: Scripted failure.", "restore_failed: telvo.kelm_production.restore_failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    patchable_line();
    const ProductionRun before = stored();
    const std::string reviewed = digest();
    c.script();
    EXPECT_EQ(outcome_text(apply(reviewed)), c.outcome);
    const ProductionRun run = stored();
    EXPECT_EQ(run.phase, "failed");
    EXPECT_EQ(run.recovery, c.recovery);
    EXPECT_EQ(adapter->restored.size(), c.restored ? 1u : 0u);
    EXPECT_FALSE(run.ft_pre_patch_snapshot.has_value());
    EXPECT_EQ(run.revisions.size(), before.revisions.size() + (c.restored ? 0 : 1));
    if (c.restored) {
      EXPECT_EQ(run.result, before.result);
      EXPECT_EQ(run.revision, before.revision);
      EXPECT_EQ(run.unity_fingerprint, before.unity_fingerprint);
    }
  }
}

}  // namespace face_tracking_patch_test
}  // namespace telvo::orchestrator
