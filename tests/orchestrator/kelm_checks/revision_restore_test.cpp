// Restoring a line to one of its versions on the scripted adapter: the review's refusal order,
// its digest and warning, the steps a delta runs, and the failure paths with the restore of the
// protecting snapshot succeeding and failing.
#include <gtest/gtest.h>

#include <fstream>

#include "core/json_write.hpp"
#include "orchestrator/kelm_checks/revision_restore.hpp"
#include "orchestrator/kelm_engine/kelm_engine_fixture.hpp"

namespace telvo::orchestrator {
namespace revision_restore_test {

namespace fs = std::filesystem;
using test::outcome_text;

class RevisionRestore : public test::KelmEngineFixture {
 protected:
  // An assembled line whose packages are all in the library; its one version is from before the
  // assembly (no selection).
  void restorable_line() {
    assemble_line();
    for (const char* id : {"s-avatar", "s-outfit", "s-extra"}) adapter->library_digests[id] = "sha256:" + std::string(64, 'a');
    ASSERT_EQ(stored().revisions.size(), 1u);
    version_id = stored().revisions[0].id;
    adapter->calls.clear();
  }
  void edit_version(const std::function<void(ProductionRevision&)>& edit) {
    ProductionRun run = stored();
    edit(run.revisions[0]);
    ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  }
  void edit_facts(std::string_view key, std::string_view value) {
    ProductionRun run = stored();
    run.result.as_object().find("facts")->as_object().insert(std::string(key), test::parse_json(value));
    ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  }
  std::string review_digest() {
    auto plan = plan_revision_restore(*service, kRunId, version_id);
    EXPECT_TRUE(plan.has_value()) << outcome_text(plan);
    return plan ? plan->get("planDigest")->as_string() : std::string();
  }
  Result<void, core::AppErrorV1> restore(std::string digest = "") {
    if (digest.empty()) digest = review_digest();
    return restore_revision(*service, kRunId, version_id, digest, task());
  }
  void put(const std::string& material, const std::string& bytes) {
    const fs::path root = stored().project_root;
    fs::create_directories((root / material).parent_path());
    std::ofstream(root / material, std::ios::binary) << bytes;
  }
  std::vector<std::string> steps_since(const ProductionRun& before, const ProductionRun& after) {
    std::vector<std::string> out;
    for (std::size_t i = before.steps.size(); i < after.steps.size(); ++i) {
      out.push_back(after.steps[i].key + ":" + after.steps[i].state);
    }
    return out;
  }

  std::string version_id;
};

TEST_F(RevisionRestore, ReviewAnswersStepsAndADigestThatEditsMakeStale) {
  restorable_line();
  edit_version([](ProductionRevision& v) {
    v.state.fits = {AppliedFit{"s-outfit", std::nullopt, std::nullopt, {}}};
    v.state.sdk_fixes = {"Fix A"};
  });
  auto plan = plan_revision_restore(*service, kRunId, version_id);
  ASSERT_TRUE(plan.has_value()) << outcome_text(plan);
  const std::string digest = plan->get("planDigest")->as_string();
  EXPECT_EQ(digest.size(), 64u);
  plan->as_object().set("planDigest", json::Value("D"));
  plan->as_object().set("takenAt", json::Value("T"));
  EXPECT_EQ(json::to_compact_string(*plan),
            R"({"schemaVersion":"0.1","runId":"n3-run1","revision":")" + version_id +
                R"(","planDigest":"D","before":"assembly","takenAt":"T",)"
                R"("summary":{"avatar":null,"outfits":[],"sources":["Item s-avatar","Item s-outfit"],"lightingMaterials":0,"sdkFixes":[]},)"
                R"("editedInUnity":false,"fits":[{"sourceId":"s-outfit","fitId":null,"name":null}],"warning":null,)"
                R"("steps":[{"key":"materials","skipped":true},{"key":"assembly","skipped":false,"rebuild":true},)"
                R"({"key":"lighting","skipped":true,"materials":[]},{"key":"sdk_fix","skipped":false,"fixes":["Fix A"]},)"
                R"({"key":"optimizer","skipped":true,"enabled":false}]})");
  EXPECT_EQ(review_digest(), digest);
  adapter->content++;
  auto edited = plan_revision_restore(*service, kRunId, version_id);
  ASSERT_TRUE(edited.has_value());
  EXPECT_NE(edited->get("planDigest")->as_string(), digest);
  EXPECT_TRUE(edited->get("editedInUnity")->as_bool());
  EXPECT_EQ(edited->get("warning")->as_string(),
            "The project changed in Unity since the last check. Restoring this version replaces those edits.");
  EXPECT_EQ(outcome_text(restore(digest)), "plan_drift: The project or version record changed. Review the restore again.");
  EXPECT_EQ(stored().revisions.size(), 1u);
}

TEST_F(RevisionRestore, ReviewRefusalsInTheirOrder) {
  const std::string gone =
      "revision_source_missing: This version's original packages are unavailable: Packages/s-avatar.unitypackage is "
      "no longer in the library, Packages/s-outfit.unitypackage changed in the library. Supply these exact original "
      "packages in the library, then retry.";
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string outcome;
  };
  const Case cases[] = {
      {"interrupted work",
       [&] {
         ProductionRun run = stored();
         run.phase = "assembling";
         ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
       },
       "inspect_required: Reinspect interrupted work before reviewing a restore."},
      {"a version no longer kept", [&] { version_id = "rev-1"; },
       "revision_missing: This version record is no longer retained. Review the line's current versions."},
      {"packages gone and changed, with a creator patch too",
       [&] {
         adapter->library_digests.erase("s-avatar");
         adapter->library_digests["s-outfit"] = "sha256:other";
         edit_facts("faceTracking", R"({"manualReplayRequired":true})");
       },
       gone},
      {"a creator patch on the line", [&] { edit_facts("faceTracking", R"({"manualReplayRequired":true})"); },
       "face_tracking_manual_replay: This line contains an opaque creator patch. Recipe saving, assembly, material "
       "replacement and version replay cannot reproduce it. Use the retained full restore point or prepare a separate "
       "line from original materials and reapply the patch."},
      {"a creator patch in the version", [&] { edit_version([](ProductionRevision& v) { v.state.face_tracking_manual = true; }); },
       "face_tracking_manual_replay: This version contains an opaque creator patch and requires manual replay."},
      {"other texture settings",
       [&] {
         edit_facts("textureMemory", R"([{"platform":"pc","textures":[{"path":"Assets/a.png","width":1024,"height":1024,"format":"BC7","maxSize":1024,"mipmap":true}]}])");
         edit_version([](ProductionRevision& v) {
           v.state.texture_memory = test::parse_json(
               R"({"\"pc\":Assets/a.png":{"width":2048,"height":2048,"format":"BC7","maxSize":2048,"mipmap":true}})");
         });
       },
       "texture_manual_replay: Texture import settings differ from this version. Use the retained full restore point; "
       "version replay does not yet reproduce texture tuning."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    restorable_line();
    c.script();
    const std::string before = stored_text();
    EXPECT_EQ(outcome_text(plan_revision_restore(*service, kRunId, version_id)), c.outcome);
    EXPECT_EQ(outcome_text(restore_revision(*service, kRunId, version_id, std::string(64, 'a'), task())), c.outcome);
    EXPECT_EQ(stored_text(), before);
  }
}

TEST_F(RevisionRestore, AVersionWithoutASelectionStartsAFreshScene) {
  restorable_line();
  const ProductionRun before = stored();
  ASSERT_EQ(outcome_text(restore()), "ok");
  const ProductionRun run = stored();
  EXPECT_EQ(steps_since(before, run),
            (std::vector<std::string>{"protect_current:succeeded", "inspect:succeeded", "reinspect:succeeded"}));
  EXPECT_EQ(adapter->count("rebuild_work_folder"), 1);
  EXPECT_EQ(run.phase, "ready");
  EXPECT_FALSE(run.selection.has_value());
  EXPECT_FALSE(run.completed_at.has_value());
  ASSERT_EQ(run.revisions.size(), 2u);
  EXPECT_EQ(run.revisions[0].before, RevisionTrigger::restore);
  EXPECT_EQ(run.revisions[0].state.selection, before.selection);
  EXPECT_EQ(run.snapshot_selection, before.selection);
  EXPECT_EQ(run.snapshot_sources, (SourceSnapshot{before.choices, before.sources}));
}

TEST_F(RevisionRestore, RecordedLightingOnTheSameSelectionKeepsThePhase) {
  restorable_line();
  put("Assets/Out/Top.mat", "_lilToonVersion\n- _LightMinLimit: 0\n- _LightMaxLimit: 1\n");
  const AssemblySelection selection = default_selection();
  edit_version([&](ProductionRevision& v) {
    v.state.selection = selection;
    v.state.lighting = {MaterialLighting{"Assets/Out/Top.mat", "0.2", "1"}};
    v.state.sdk_fixes = {"Old fix"};
  });
  ProductionRun line = stored();
  line.sdk_fixes_applied = {"Old fix", "Later fix"};
  ASSERT_EQ(outcome_text(save_production_run(*service, line)), "ok");
  const ProductionRun before = stored();
  ASSERT_EQ(outcome_text(restore()), "ok");
  const ProductionRun run = stored();
  EXPECT_EQ(steps_since(before, run),
            (std::vector<std::string>{"protect_current:succeeded", "lighting:succeeded", "reinspect:succeeded"}));
  EXPECT_EQ(run.phase, "succeeded");
  EXPECT_EQ(run.sdk_fixes_applied, (std::vector<std::string>{"Old fix", "Later fix"}));
  auto bytes = core::read_file(run.project_root / "Assets/Out/Top.mat", 1 << 10);
  EXPECT_EQ(*bytes, "_lilToonVersion\n- _LightMinLimit: 0.2\n- _LightMaxLimit: 1\n");
}

TEST_F(RevisionRestore, OtherMaterialsAreReimportedAndReassembled) {
  restorable_line();
  std::vector<SourceChoice> choices = default_choices();
  choices.push_back(SourceChoice{"s-extra", SourceRole::outfit});
  const AssemblySelection selection = default_selection();
  edit_version([&](ProductionRevision& v) {
    v.state.choices = choices;
    v.state.selection = selection;
    v.state.fits = {AppliedFit{"s-outfit", "fit-1", "Snug", {}}, AppliedFit{"s-other", {}, {}, {}}};
  });
  const ProductionRun before = stored();
  ASSERT_EQ(outcome_text(restore()), "ok");
  const ProductionRun run = stored();
  EXPECT_EQ(steps_since(before, run),
            (std::vector<std::string>{"protect_current:succeeded", "materials:succeeded", "inspect:succeeded",
                                      "assembly:succeeded", "reinspect:succeeded"}));
  EXPECT_EQ(run.choices, choices);
  EXPECT_EQ(run.sources.size(), 3u);
  EXPECT_EQ(run.phase, "succeeded");
  EXPECT_EQ(run.selection, selection);
  ASSERT_FALSE(adapter->fits_given.empty());
  EXPECT_EQ(adapter->fits_given.back(), (std::vector<SavedFit>{{"s-outfit", {}}}));
  ASSERT_FALSE(adapter->targets_given.empty());
  EXPECT_TRUE(adapter->targets_given.back().write_source_ids.empty());
}

TEST_F(RevisionRestore, ACancelledReassemblyEndsStopped) {
  restorable_line();
  std::vector<SourceChoice> choices = default_choices();
  choices.push_back(SourceChoice{"s-extra", SourceRole::outfit});
  edit_version([&](ProductionRevision& v) {
    v.state.choices = choices;
    v.state.selection = default_selection();
  });
  const ProductionRun before = stored();
  const std::string digest = review_digest();
  adapter->on_call = [&](std::string_view slot) {
    if (slot == "run_apply_recipe_operation") cancel_task();
  };
  EXPECT_EQ(outcome_text(restore(digest)), "telvo.task.cancelled");
  adapter->on_call = nullptr;
  const ProductionRun run = stored();
  EXPECT_EQ(run.phase, "stopped");
  EXPECT_EQ(run.recovery, "restored");
  EXPECT_EQ(run.choices, before.choices);
  EXPECT_EQ(run.revisions.size(), before.revisions.size());
}

TEST_F(RevisionRestore, AFailureAfterTheProjectChangedPutsTheLineBack) {
  struct Case {
    const char* name;
    bool restore_fails;
    std::optional<std::string> recovery;
  };
  const Case cases[] = {{"restored", false, "restored"},
                        {"restore fails", true, "restore_failed: telvo.kelm_production.restore_failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    restorable_line();
    edit_version([](ProductionRevision& v) {
      v.state.lighting = {MaterialLighting{"Assets/Out/Missing.mat", "0.2", "1"}};
    });
    if (c.restore_fails) adapter->fail("restore_work_snapshot", test::kelm_error("restore_failed", "Cannot."));
    const ProductionRun before = stored();
    const Result<void, core::AppErrorV1> outcome = restore();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome_text(outcome).starts_with(
        "material_unreadable: The restore's lighting step failed: Assets/Out/Missing.mat: "))
        << outcome_text(outcome);
    const ProductionRun run = stored();
    EXPECT_EQ(run.phase, "failed");
    EXPECT_EQ(run.recovery, c.recovery);
    EXPECT_TRUE(run.result.is_null());
    EXPECT_EQ(run.choices, before.choices);
    EXPECT_EQ(run.sources, before.sources);
    EXPECT_EQ(run.selection, before.selection);
    EXPECT_EQ(run.applied_fits, before.applied_fits);
    EXPECT_EQ(run.revisions.size(), before.revisions.size() + (c.restore_fails ? 1 : 0));
  }
  // A change between the review and the protection: refused with nothing changed.
  reset();
  restorable_line();
  const std::string digest = review_digest();
  adapter->on_call = [&](std::string_view slot) {
    if (slot == "fingerprint_work_project" && adapter->count("fingerprint_work_project") == 5) adapter->content++;
  };
  const ProductionRun before = stored();
  EXPECT_EQ(outcome_text(restore(digest)), "plan_drift: The project changed before restoration. Review it again.");
  adapter->on_call = nullptr;
  const ProductionRun run = stored();
  EXPECT_FALSE(run.recovery.has_value());
  EXPECT_EQ(run.revisions.size(), before.revisions.size());
  EXPECT_EQ(adapter->count("create_work_snapshot"), 0);
}

}  // namespace revision_restore_test
}  // namespace telvo::orchestrator
