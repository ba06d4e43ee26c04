// The flows that change a line's work project under a restore point: SDK fixes, the Avatar
// Optimizer setting, assembly, a change of materials and saving and closing the editor. Each is
// failed at each step, also with the restore failing: the outcome, phase, `recovery`, the
// version taken for the change, the stored file, which restore point the line names and which
// snapshot folders remain. The previous restore point is never pruned unless the flow succeeded.
#include <gtest/gtest.h>

#include <set>

#include "kelm_engine_fixture.hpp"
#include "orchestrator/kelm_engine/assembly_flow.hpp"
#include "orchestrator/kelm_engine/editor_close_flow.hpp"
#include "orchestrator/kelm_engine/optimizer_flow.hpp"
#include "orchestrator/kelm_engine/sdk_fix_flow.hpp"
#include "orchestrator/kelm_engine/source_change_flow.hpp"
#include "orchestrator/kelm_production/production_run_codec.hpp"

namespace telvo::orchestrator {
namespace changing_flows_test {

namespace fs = std::filesystem;
using test::outcome_text;

// One failure of a changing flow: the adapter slot that fails (at its n-th call in the flow,
// 0 = every call) or a script, whether the restore fails too, and what must follow.
struct FailureCase {
  std::string name;
  std::string slot;
  int nth = 0;
  bool restore_fails = false;
  std::string outcome;
  std::optional<std::string> recovery;
  bool new_point_kept = false;  // the flow's snapshot stays the restore point (its restore failed)
  bool revision_kept = false;
  std::string phase = "failed";
};

class KelmChangingFlows : public test::KelmEngineFixture {
 protected:
  // An assembled line whose last SDK review offers "Fix A" and "Fix B".
  void assembled_line() {
    assemble_line();
    ProductionRun run = stored();
    json::Object& facts = run.result.as_object().find("facts")->as_object();
    facts.insert("sdkReview", test::parse_json(R"({"issues":[{"canFix":true,"text":"Fix A"},{"canFix":true,"text":"Fix B"},{"canFix":"true","text":"C"}]})"));
    ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
    adapter->calls.clear();
  }

  std::set<std::string> snapshot_folders() {
    std::set<std::string> names;
    const fs::path folder = service->root() / "projects" / kRunId / ".telvo" / "snapshots";
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }

  // Runs `flow` on an assembled line with the failure of `c` and checks what the failure path left.
  void check_failure(const FailureCase& c, RevisionTrigger trigger,
                     const std::function<Result<void, core::AppErrorV1>()>& flow) {
    SCOPED_TRACE(c.name);
    reset();
    assembled_line();
    const ProductionRun before = stored();
    ASSERT_TRUE(before.snapshot_id.has_value());
    const std::string previous = *before.snapshot_id;
    if (!c.slot.empty()) {
      if (c.nth == 0) {
        adapter->fail(c.slot, test::kelm_error("step_failed", "Scripted failure."));
      } else {
        adapter->fail_call(c.slot, c.nth, test::kelm_error("step_failed", "Scripted failure."));
      }
    }
    if (c.restore_fails) adapter->fail("restore_work_snapshot", test::kelm_error("restore_failed", "Cannot."));
    const int snapshots_before = adapter->snapshot_counter;
    EXPECT_EQ(outcome_text(flow()), c.outcome);
    ProductionRun run = stored();
    EXPECT_EQ(run.phase, c.phase);
    EXPECT_EQ(run.recovery, c.recovery);
    const bool taken = adapter->snapshot_counter > snapshots_before;
    const std::string fresh = "n3-snap-" + std::to_string(adapter->snapshot_counter);
    EXPECT_EQ(run.snapshot_id, c.new_point_kept ? fresh : previous);
    std::set<std::string> folders{previous};
    if (c.new_point_kept) folders.insert(fresh);
    EXPECT_EQ(snapshot_folders(), folders);
    if (c.revision_kept) {
      ASSERT_EQ(run.revisions.size(), before.revisions.size() + 1);
      EXPECT_EQ(run.revisions[0].before, trigger);
    } else {
      EXPECT_EQ(run.revisions, before.revisions);
    }
    if (taken && !c.restore_fails && c.recovery) {
      EXPECT_EQ(adapter->restored.back(), fresh);
    }
    EXPECT_EQ(stored_text(), *write_production_run_document(run));
  }
};

const std::string kFailed = "step_failed: Scripted failure.";
const std::optional<std::string> kRestored = "restored";
const std::optional<std::string> kRestoreFailed = "restore_failed: telvo.kelm_production.restore_failed";

TEST_F(KelmChangingFlows, SdkFixSucceedsUnderANewRestorePoint) {
  assembled_line();
  const ProductionRun before = stored();
  const std::vector<std::string> fixes = {"Fix B", "Fix A"};
  ASSERT_EQ(outcome_text(fix_run_with_sdk(*service, kRunId, fixes, task())), "ok");
  ProductionRun run = stored();
  EXPECT_EQ(run.phase, "succeeded");
  EXPECT_FALSE(run.confirmed_digest.has_value());
  EXPECT_EQ(run.snapshot_id, "n3-snap-2");
  EXPECT_EQ(snapshot_folders(), std::set<std::string>{"n3-snap-2"});
  EXPECT_EQ(run.revisions[0].before, RevisionTrigger::sdk_fix);
  EXPECT_EQ(run.sdk_fixes_applied, (std::vector<std::string>{"Fix B", "Fix A"}));
  EXPECT_EQ(run.revision, before.revision + 1);
  EXPECT_EQ(run.project_fingerprint, adapter->fingerprint());
  ASSERT_GE(run.steps.size(), 2u);
  EXPECT_EQ(run.steps[run.steps.size() - 2].key + ":" + run.steps[run.steps.size() - 2].state, "snapshot:succeeded");
  EXPECT_EQ(run.steps.back().key + ":" + run.steps.back().state, "sdk_fix:succeeded");
  // Unity's report adds only what the line lacks, in its order.
  adapter->facts_by_slot["run_sdk_fix_operation"] = test::parse_json(R"({"sdkFixesApplied":["B","Fix A","B"]})");
  ProductionRun offered = stored();
  offered.result.as_object().find("facts")->as_object().insert(
      "sdkReview", test::parse_json(R"({"issues":[{"canFix":true,"text":"Fix A"}]})"));
  ASSERT_EQ(outcome_text(save_production_run(*service, offered)), "ok");
  ASSERT_EQ(outcome_text(fix_run_with_sdk(*service, kRunId, std::vector<std::string>{"Fix A"}, task())), "ok");
  EXPECT_EQ(stored().sdk_fixes_applied, (std::vector<std::string>{"Fix B", "Fix A", "B"}));
  // A report that is not a list of texts leaves the list alone.
  adapter->facts_by_slot["run_sdk_fix_operation"] = test::parse_json(R"({"sdkFixesApplied":["X",1]})");
  offered = stored();
  offered.result.as_object().find("facts")->as_object().insert(
      "sdkReview", test::parse_json(R"({"issues":[{"canFix":true,"text":"Fix A"}]})"));
  ASSERT_EQ(outcome_text(save_production_run(*service, offered)), "ok");
  ASSERT_EQ(outcome_text(fix_run_with_sdk(*service, kRunId, std::vector<std::string>{"Fix A"}, task())), "ok");
  EXPECT_EQ(stored().sdk_fixes_applied.size(), 3u);
}

TEST_F(KelmChangingFlows, SdkFixRequestsThatTheReviewDoesNotOfferChangeNothing) {
  assembled_line();
  const std::string unavailable =
      "sdk_fix_unavailable: Choose items the SDK's last check offers a fix for. Check the work project again if it changed.";
  const std::vector<std::vector<std::string>> requests = {
      {}, {"Fix A", "Fix A"}, {"fix a"}, {"Fix A "}, {"C"}, std::vector<std::string>(17, "Fix A")};
  const std::string text = stored_text();
  for (const auto& fixes : requests) {
    EXPECT_EQ(outcome_text(fix_run_with_sdk(*service, kRunId, fixes, task())), unavailable);
  }
  ProductionRun run = stored();
  run.phase = "assembling";
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  EXPECT_EQ(outcome_text(fix_run_with_sdk(*service, kRunId, std::vector<std::string>{"Fix A"}, task())),
            "inspect_required: Check the work project again before fixing it with the SDK.");
  run.phase = "succeeded";
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  adapter->content += 5;
  EXPECT_EQ(outcome_text(fix_run_with_sdk(*service, kRunId, std::vector<std::string>{"Fix A"}, task())),
            "project_drift: The project changed. Reinspect it before assembly.");
  EXPECT_EQ(stored_text(), text);
  EXPECT_EQ(adapter->count("create_work_snapshot"), 0);
}

TEST_F(KelmChangingFlows, SdkFixFailurePaths) {
  const FailureCase cases[] = {
      {"snapshot", "create_work_snapshot", 0, false, kFailed, std::nullopt, false, false},
      {"unity", "run_sdk_fix_operation", 0, false, kFailed, kRestored, false, false},
      {"unity, restore fails", "run_sdk_fix_operation", 0, true, kFailed, kRestoreFailed, true, true},
      {"fingerprint after", "fingerprint_work_project", 2, false, kFailed, kRestored, false, false},
      {"fingerprint after, restore fails", "fingerprint_work_project", 2, true, kFailed, kRestoreFailed, true, true},
  };
  for (const FailureCase& c : cases) {
    check_failure(c, RevisionTrigger::sdk_fix, [&] {
      return fix_run_with_sdk(*service, kRunId, std::vector<std::string>{"Fix A"}, task());
    });
  }
  FailureCase drift{"editor drift", "", 0, false, "editor_drift: The actual Editor version changed.", kRestored};
  check_failure(drift, RevisionTrigger::sdk_fix, [&] {
    adapter->reported_editor_version = "2022.3.22f1c1";
    return fix_run_with_sdk(*service, kRunId, std::vector<std::string>{"Fix A"}, task());
  });
  FailureCase cancelled{"cancelled in Unity", "", 0, false, "telvo.task.cancelled", kRestored, false, false, "stopped"};
  check_failure(cancelled, RevisionTrigger::sdk_fix, [&] {
    adapter->readings = {UnityProgress{UnityStage::bridge, {}, {}, "a"}};
    adapter->between_readings = [&](int) { cancel_task(); };
    return fix_run_with_sdk(*service, kRunId, std::vector<std::string>{"Fix A"}, task());
  });
  FailureCase exhausted{"revision exhausted", "", 0, true, "revision_invalid: Run revision exhausted.", kRestoreFailed,
                        true, true};
  check_failure(exhausted, RevisionTrigger::sdk_fix, [&] {
    ProductionRun run = stored();
    run.revision = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(outcome_text(save_production_run(*service, run)), "ok");
    return fix_run_with_sdk(*service, kRunId, std::vector<std::string>{"Fix A"}, task());
  });
}

TEST_F(KelmChangingFlows, OptimizerSettingWritesARecordCopy) {
  assembled_line();
  ProductionRun line = stored();
  line.revision = 7;
  ASSERT_EQ(outcome_text(save_production_run(*service, line)), "ok");
  adapter->package_versions = test::parse_json(R"({"com.anatawa12.avatar-optimizer":"1.9.21"})");
  adapter->facts_by_slot["run_optimizer_operation"] =
      test::parse_json(R"({"avatarGlobalObjectId":"GlobalObjectId_V1-2-avatar","optimizerReport":null})");
  ASSERT_EQ(outcome_text(configure_run_optimizer(*service, kRunId, true, task())), "ok");
  ProductionRun run = stored();
  EXPECT_EQ(run.revision, 8u);
  ASSERT_TRUE(run.optimizer.has_value());
  EXPECT_TRUE(run.optimizer->enabled);
  EXPECT_EQ(run.optimizer->package_version, "1.9.21");
  // A reported null is stored as null (and reads back as no report).
  EXPECT_NE(stored_text().find("\"report\": null"), std::string::npos);
  EXPECT_EQ(run.steps.back().name, "Enable Avatar Optimizer and measure local before/after");
  EXPECT_EQ(run.revisions[0].before, RevisionTrigger::optimizer);
  const fs::path record = service->root() / "records" / "n3-run1-optimizer-8.json";
  EXPECT_EQ(*core::read_file(record, 1 << 24), stored_text());
  EXPECT_FALSE(fs::exists(service->root() / "records" / "n3-run1-optimizer-8.pending"));
  // Off: the earlier package version stays when Unity reports none; a missing report is absent.
  adapter->package_versions = json::Value(json::Object());
  adapter->facts_by_slot["run_optimizer_operation"] = test::parse_json(R"({"avatarGlobalObjectId":"GlobalObjectId_V1-2-avatar"})");
  ASSERT_EQ(outcome_text(configure_run_optimizer(*service, kRunId, false, task())), "ok");
  run = stored();
  EXPECT_FALSE(run.optimizer->enabled);
  EXPECT_EQ(run.optimizer->package_version, "1.9.21");
  EXPECT_FALSE(run.optimizer->report.has_value());
  EXPECT_EQ(run.steps.back().name, "Disable Avatar Optimizer and measure local before/after");
  // Refusals.
  adapter->facts_by_slot["run_optimizer_operation"] = test::parse_json(R"({"avatarGlobalObjectId":""})");
  ASSERT_EQ(outcome_text(configure_run_optimizer(*service, kRunId, true, task())), "ok");
  EXPECT_EQ(outcome_text(configure_run_optimizer(*service, kRunId, true, task())),
            "result_not_ready: Assemble an Avatar before configuring Avatar Optimizer.");
  run = stored();
  run.phase = "preparing";
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  EXPECT_EQ(outcome_text(configure_run_optimizer(*service, kRunId, true, task())),
            "inspect_required: Check the work project again before configuring Avatar Optimizer.");
}

TEST_F(KelmChangingFlows, OptimizerFailurePaths) {
  const FailureCase cases[] = {
      {"snapshot", "create_work_snapshot", 0, false, kFailed, std::nullopt, false, false},
      {"unity", "run_optimizer_operation", 0, false, kFailed, kRestored, false, false},
      {"unity, restore fails", "run_optimizer_operation", 0, true, kFailed, kRestoreFailed, true, true},
  };
  for (const FailureCase& c : cases) {
    check_failure(c, RevisionTrigger::optimizer, [&] { return configure_run_optimizer(*service, kRunId, true, task()); });
  }
  // The record copy cannot be written: the setting is rolled back and the optimizer is absent again.
  reset();
  assembled_line();
  const std::string record = "n3-run1-optimizer-" + std::to_string(stored().revision + 1) + ".json";
  ASSERT_TRUE(fs::create_directories(service->root() / "records" / record / "occupied"));
  auto result = configure_run_optimizer(*service, kRunId, true, task());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "telvo.kelm_production.store_failed");
  ProductionRun run = stored();
  EXPECT_EQ(run.recovery, "restored");
  EXPECT_FALSE(run.optimizer.has_value());
  EXPECT_EQ(run.steps.back().key + ":" + run.steps.back().state, "optimizer:failed");
  EXPECT_EQ(run.snapshot_id, "n3-snap-1");
}

TEST_F(KelmChangingFlows, AssemblyOnTheObservedAvatarAndItsChecks) {
  assembled_line();
  ProductionRun run = stored();
  EXPECT_EQ(run.phase, "succeeded");
  EXPECT_TRUE(run.completed_at.has_value());
  EXPECT_EQ(run.revisions[0].before, RevisionTrigger::assembly);
  EXPECT_FALSE(run.revisions[0].state.selection.has_value());
  EXPECT_EQ(run.selection, default_selection());
  const std::string digest = *run.confirmed_digest;
  EXPECT_TRUE(fs::exists(service->root() / "records" / ("n3-run1-" + digest.substr(0, 16) + ".json")));
  // Again on the observed Avatar: the recipe target carries the Avatar's identity and writes
  // only the outfits that changed.
  AssemblySelection selection = default_selection();
  selection.outfits[0].active = false;
  adapter->facts_by_slot["run_apply_recipe_operation"] = adapter->facts;
  adapter->facts_by_slot["run_apply_recipe_operation"].as_object().set("observedSelection", json::to_value(selection).value());
  const std::string wrong = std::string(64, '0');
  EXPECT_EQ(outcome_text(assemble_run(*service, kRunId, selection, wrong, false, task())),
            "plan_drift: The reviewed plan changed. Review it again.");
  ASSERT_EQ(outcome_text(assemble_run(*service, kRunId, selection, plan_digest(selection), false, task())), "ok");
  ASSERT_EQ(adapter->targets_given.size(), 1u);
  EXPECT_EQ(adapter->targets_given[0].avatar_global_object_id, "GlobalObjectId_V1-2-avatar");
  EXPECT_EQ(adapter->targets_given[0].write_source_ids, std::vector<std::string>{"s-outfit"});
  EXPECT_EQ(stored().snapshot_id, "n3-snap-2");
  EXPECT_EQ(snapshot_folders(), std::set<std::string>{"n3-snap-2"});
  // A reported identity other than the target's fails verification and restores the project.
  adapter->facts_by_slot["run_apply_recipe_operation"].as_object().set("avatarGlobalObjectId", json::Value("other"));
  ASSERT_EQ(outcome_text(assemble_run(*service, kRunId, selection, plan_digest(selection), false, task())),
            "recipe_result_unverified: The observed Avatar does not match the reviewed Recipe outcome.");
  EXPECT_EQ(stored().recovery, "restored");
  EXPECT_EQ(stored().snapshot_id, "n3-snap-2");
}

TEST_F(KelmChangingFlows, AssemblyFailurePaths) {
  const AssemblySelection selection = [&] {
    AssemblySelection s = default_selection();
    s.outfits[0].toggle_name = "Dress 2";
    return s;
  }();
  const auto flow = [&] {
    adapter->facts_by_slot["run_apply_recipe_operation"] = adapter->facts;
    adapter->facts_by_slot["run_apply_recipe_operation"].as_object().set("observedSelection",
                                                                         json::to_value(selection).value());
    return assemble_run(*service, kRunId, selection, plan_digest(selection), false, task());
  };
  const FailureCase cases[] = {
      {"snapshot", "create_work_snapshot", 0, false, kFailed, std::nullopt, false, false},
      {"unity", "run_apply_recipe_operation", 0, false, kFailed, kRestored, false, false},
      {"unity, restore fails", "run_apply_recipe_operation", 0, true, kFailed, kRestoreFailed, true, true},
      {"fingerprint after", "fingerprint_work_project", 3, false, kFailed, kRestored, false, false},
  };
  for (const FailureCase& c : cases) check_failure(c, RevisionTrigger::assembly, flow);
  // After a restored failure the line shows its inspected state again.
  reset();
  assembled_line();
  const ProductionRun before = stored();
  adapter->fail("run_apply_recipe_operation", test::kelm_error("step_failed"));
  ASSERT_FALSE(flow().has_value());
  ProductionRun run = stored();
  EXPECT_EQ(run.result, before.result);
  EXPECT_EQ(run.prefabs, before.prefabs);
  EXPECT_EQ(run.project_fingerprint, before.project_fingerprint);
  EXPECT_EQ(run.selection, selection);
}

TEST_F(KelmChangingFlows, AssemblyRefusalsLeaveTheLineAlone) {
  prepare_line();
  ProductionRun run = stored();
  run.recipe_differences = {RecipeDifference{RecipeDifferenceKind::prefab_missing, "m", "b", {}, {}, {}, 0}};
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  const AssemblySelection selection = default_selection();
  EXPECT_EQ(outcome_text(assemble_run(*service, kRunId, selection, plan_digest(selection), false, task())),
            "recipe_differences_confirmation_required: Confirm the exact Recipe differences in the reviewed plan before assembly.");
  EXPECT_EQ(outcome_text(assemble_run(*service, kRunId, selection, plan_digest(selection), true, task())),
            "recipe_prefab_missing: Resolve the missing Recipe prefabs before assembly.");
  run.recipe_differences.clear();
  run.phase = "inspecting";
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  EXPECT_EQ(outcome_text(assemble_run(*service, kRunId, selection, plan_digest(selection), false, task())),
            "inspect_required: Reinspect before planning or assembly.");
  run.phase = "ready";
  run.result.as_object().set("facts", test::parse_json(R"({"observedSelection":{"avatarPrefab":"Assets/s-avatar/main.prefab","outfits":[]}})"));
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  EXPECT_EQ(outcome_text(assemble_run(*service, kRunId, selection, plan_digest(selection), false, task())),
            "inspect_required: Reinspect the current Avatar identity before editing.");
  run.result.as_object().set("facts", json::Value(json::Object()));
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  ASSERT_TRUE(fs::create_directories(run.project_root / "ProjectSettings"));
  ASSERT_TRUE(core::write_file_flushed(run.project_root / "ProjectSettings" / "TELVO.FaceTracking.json", "{}"));
  EXPECT_EQ(assemble_run(*service, kRunId, selection, plan_digest(selection), false, task()).error().code,
            "telvo.kelm_production.face_tracking_manual_replay");
  EXPECT_EQ(stored().steps, run.steps);
}

TEST_F(KelmChangingFlows, ChangeOfMaterials) {
  assembled_line();
  std::vector<SourceChoice> choices = {SourceChoice{"s-avatar", SourceRole::avatar},
                                       SourceChoice{"s-extra", SourceRole::outfit}};
  std::vector<SourceChoice> same = {SourceChoice{"s-outfit", SourceRole::outfit}, SourceChoice{"s-avatar", SourceRole::avatar}};
  EXPECT_EQ(outcome_text(change_run_sources(*service, kRunId, same, task())),
            "sources_unchanged: Choose a different set of materials for this line.");
  std::vector<SourceChoice> gone = {SourceChoice{"s-avatar", SourceRole::avatar}, SourceChoice{"s-gone", SourceRole::outfit}};
  EXPECT_EQ(outcome_text(change_run_sources(*service, kRunId, gone, task())),
            "source_missing: Source s-gone is no longer present.");
  ASSERT_EQ(outcome_text(change_run_sources(*service, kRunId, choices, task())), "ok");
  ProductionRun run = stored();
  EXPECT_EQ(run.phase, "ready");
  EXPECT_EQ(run.choices, choices);
  EXPECT_FALSE(run.optimizer.has_value());
  EXPECT_FALSE(run.completed_at.has_value());
  EXPECT_FALSE(run.recipe_id.has_value());
  ASSERT_TRUE(run.selection.has_value());
  EXPECT_EQ(run.selection->avatar_prefab, kAvatarPrefab);
  EXPECT_TRUE(run.selection->outfits.empty());
  ASSERT_TRUE(run.snapshot_sources.has_value());
  EXPECT_EQ(run.snapshot_sources->choices, default_choices());
  EXPECT_EQ(run.revisions[0].before, RevisionTrigger::materials);
  const FailureCase cases[] = {
      {"import", "import_chosen_materials", 0, false, kFailed, kRestored, false, false},
      {"import, restore fails", "import_chosen_materials", 0, true, kFailed, kRestoreFailed, true, true},
      {"inspection", "run_prepare_operation", 0, false, kFailed, kRestored, false, false},
  };
  for (const FailureCase& c : cases) {
    check_failure(c, RevisionTrigger::materials, [&] { return change_run_sources(*service, kRunId, choices, task()); });
    ProductionRun failed = stored();
    EXPECT_EQ(failed.choices, c.restore_fails ? choices : default_choices());
  }
}

TEST_F(KelmChangingFlows, SavingAndClosingTheEditor) {
  assembled_line();
  EXPECT_EQ(outcome_text(close_run_editor(*service, kRunId, false, task())),
            "confirmation_required: Confirm saving the open scenes and assets and closing Unity.");
  const std::string text = stored_text();
  auto closed = close_run_editor(*service, kRunId, true, task());
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(json::to_compact_string(*closed),
            R"({"schemaVersion":"0.1","runId":"n3-run1","outcome":"already_closed","editorClosed":true})");
  EXPECT_EQ(stored_text(), text);
  // A clean close of an unchanged project keeps the phase; a saved change asks for a check.
  adapter->locked = true;
  adapter->close_receipt.outcome = "saved";
  auto receipt = close_run_editor(*service, kRunId, true, task());
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receipt->get("outcome")->as_string(), "saved");
  ProductionRun run = stored();
  EXPECT_EQ(run.phase, "inspect_required");
  EXPECT_EQ(run.steps.back().key + ":" + run.steps.back().state, "editor_close:succeeded");
  EXPECT_EQ(run.revisions[0].before, RevisionTrigger::editor_save);
  EXPECT_TRUE(run.revisions[0].edited_in_unity);
  EXPECT_EQ(run.snapshot_id, "n3-snap-2");
  EXPECT_EQ(snapshot_folders(), std::set<std::string>{"n3-snap-2"});
  EXPECT_TRUE(run.editor_close.has_value());
}

TEST_F(KelmChangingFlows, FailedClosesKeepTheWayBack) {
  struct Case {
    std::string name;
    EditorCloseResult receipt;
    bool stays_locked;
    std::string outcome;
    std::optional<std::string> recovery;
    bool new_point_kept;
  };
  const Case cases[] = {
      {"nothing written", {"0.1", "", "c", "failed", false, false, false, "editor_busy", "Busy."}, true,
       "editor_save_failed: Busy.", std::nullopt, false},
      {"save failed, project held", {"0.1", "", "c", "failed", true, false, false, "save_failed", "Could not save."}, true,
       "editor_save_failed: Could not save.", "restore_failed: telvo.kelm_production.project_open", true},
      {"timeout", {"0.1", "", "c", "saved", true, true, true, "timeout", "Still held."}, false,
       "editor_close_timeout: Still held.", "restored", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    assembled_line();
    adapter->locked = true;
    adapter->close_receipt = c.receipt;
    adapter->close_releases_lock = !c.stays_locked;
    if (!c.stays_locked) adapter->on_call = [&](std::string_view slot) {
      if (slot == "close_editor_via_bridge") adapter->locked = false;
    };
    const std::size_t versions = stored().revisions.size();
    auto result = close_run_editor(*service, kRunId, true, task());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(outcome_text(Result<void, core::AppErrorV1>(unexpected(result.error()))), c.outcome);
    ProductionRun run = stored();
    EXPECT_EQ(run.recovery, c.recovery);
    EXPECT_EQ(run.phase, "failed");
    ASSERT_TRUE(run.editor_close.has_value());
    EXPECT_EQ(run.revisions.size(), versions + (c.new_point_kept ? 1 : 0));
    EXPECT_EQ(run.snapshot_id, c.new_point_kept ? "n3-snap-2" : "n3-snap-1");
    EXPECT_EQ(snapshot_folders().count("n3-snap-1"), 1u);
    if (c.new_point_kept) {
      adapter->on_call = nullptr;
      EXPECT_EQ(outcome_text(close_run_editor(*service, kRunId, true, task())),
                "inspect_required: An unfinished change still needs its restore point. Save and close Unity manually, "
                "then resolve that recovery before requesting another save.");
    }
  }
}

}  // namespace changing_flows_test
}  // namespace telvo::orchestrator
