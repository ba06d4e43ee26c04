// Scene changes of an assembled line on the system's Kelm adapter and the fake Unity editor: a fit
// the user adjusts in Unity, saves and gets back on a later line; removing one of three outfits;
// the creator face-tracking patch, restored when it fails after writing and kept when it succeeds.
#include "kelm/unity_adapter/scene_changes_fake_editor_fixture.hpp"

#include "core/json_record.hpp"
#include "orchestrator/kelm_engine/editor_close_flow.hpp"
#include "orchestrator/kelm_engine/face_tracking_marker.hpp"
#include "orchestrator/kelm_fits/fit_files.hpp"
#include "orchestrator/kelm_scene_changes/face_tracking_patch.hpp"
#include "orchestrator/kelm_scene_changes/outfit_removal.hpp"

namespace telvo::kelm::scene_changes_e2e {
namespace scene_changes_fake_editor_test {

o::FitObject fit_object_at(const std::vector<o::FitObject>& objects, const std::string& path) {
  for (const o::FitObject& object : objects) {
    if (object.path == path) return object;
  }
  ADD_FAILURE() << "no fit object at " << path;
  return {};
}

std::vector<o::FitObject> baseline_objects(const fs::path& project, const std::string& source) {
  const std::string text = file_text(project / ".telvo" / "kelm-fit-baseline.json");
  auto baseline = json::from_slice<o::FitBaseline>(std::string_view(text));
  EXPECT_TRUE(baseline.has_value());
  if (baseline) {
    for (const o::BaselineGarment& garment : baseline->garments) {
      if (garment.source_id == source) return garment.objects;
    }
  }
  ADD_FAILURE() << "no baseline garment " << source;
  return {};
}

TEST_F(SceneChangesOnFakeEditor, FitSavedOnOneLineComesBackOnTheNext) {
  prepare("line-1", {dress_});
  assemble("line-1", {outfit(dress_, "Dress")});

  // The user moves the dress's hips in Unity, then saves and closes the editor.
  scenario("line-1", R"({"interactive":{"watchMs":20,"close":{"fitEdits":[{"sourceId":")" + dress_ +
                         R"(","path":"Armature/Hips","localPosition":{"x":0.0,"y":0.025,"z":-0.01}}]}}})");
  ASSERT_EQ(o::test::outcome_text(o::open_run_in_unity(*service, "line-1", task())), "ok");
  auto closed = o::close_run_editor(*service, "line-1", true, task());
  ASSERT_TRUE(closed.has_value()) << o::test::outcome_text(closed);
  EXPECT_EQ(closed->get("outcome")->as_string(), "saved");
  EXPECT_EQ(stored("line-1").phase, "inspect_required");
  ASSERT_EQ(o::test::outcome_text(o::reinspect_run(*service, "line-1", task())), "ok");

  const o::ProductionRun inspected = stored("line-1");
  const o::ReportedFitChanges reported = o::read_reported_fit_changes(service->root(), inspected);
  ASSERT_EQ(reported.changes.size(), 1U);
  EXPECT_EQ(reported.changes[0].source_id, dress_);
  EXPECT_TRUE(reported.changes[0].missing.empty());
  ASSERT_EQ(reported.changes[0].moved.size(), 1U);
  EXPECT_EQ(reported.changes[0].moved[0].path, "Armature/Hips");
  EXPECT_EQ(reported.changes[0].moved[0].local_position, (o::FitVec3{0.0, 0.025, -0.01}));
  EXPECT_TRUE(reported.available_fits.empty());

  // Saving needs the adjustments the user reviewed.
  const std::string digest = o::compute_fit_changes_digest("line-1", dress_, reported.changes[0]);
  EXPECT_EQ(o::test::outcome_text(o::save_fit(*service, "line-1", dress_, "Relaxed hips", std::string(64, '0'))),
            "plan_drift: The reported adjustments changed. Review them again.");
  EXPECT_TRUE(o::handle_list_fits(service->root()).empty());
  auto saved = o::save_fit(*service, "line-1", dress_, "Relaxed hips", digest);
  ASSERT_TRUE(saved.has_value()) << o::test::outcome_text(saved);
  EXPECT_EQ(saved->name, "Relaxed hips");
  ASSERT_EQ(saved->objects.size(), 3U);  // the garment's root, armature and hips
  EXPECT_EQ(fit_object_at(saved->objects, "Armature/Hips").local_position, (o::FitVec3{0.0, 0.025, -0.01}));
  EXPECT_EQ(fit_object_at(saved->objects, "Armature").local_position, (o::FitVec3{0.0, 0.0, 0.0}));
  EXPECT_EQ(o::handle_list_fits(service->root()), std::vector<o::StoredFit>{*saved});
  // The line now offers the saved fit and reports nothing left to save.
  const o::ReportedFitChanges after_save = o::read_reported_fit_changes(service->root(), stored("line-1"));
  EXPECT_TRUE(after_save.changes.empty());
  EXPECT_EQ(after_save.available_fits,
            (std::vector<o::FitRef>{{dress_, saved->fit_id, std::string("Relaxed hips")}}));

  // A new line of the same avatar and dress: its plan names the fit and Unity puts the dress on
  // with it.
  prepare("line-2", {dress_});
  const json::Value plan = assemble("line-2", {outfit(dress_, "Dress")});
  EXPECT_EQ(json::to_compact_string(*plan.get("fits")),
            R"([{"sourceId":")" + dress_ + R"(","fitId":")" + saved->fit_id + R"(","name":"Relaxed hips"}])");
  const o::ProductionRun second = stored("line-2");
  EXPECT_EQ(second.phase, "succeeded");
  ASSERT_EQ(second.applied_fits.size(), 1U);
  EXPECT_EQ(second.applied_fits[0].fit_id, std::optional<std::string>(saved->fit_id));
  EXPECT_EQ(second.applied_fits[0].objects, saved->objects);
  EXPECT_EQ(json::to_compact_string(*second.result.get("facts")->get("fitSkipped")), "[]");
  EXPECT_EQ(baseline_objects(project("line-2"), dress_), saved->objects);
  // Checked again, the fitted dress reports no adjustment of its own.
  ASSERT_EQ(o::test::outcome_text(o::reinspect_run(*service, "line-2", task())), "ok");
  EXPECT_TRUE(o::read_reported_fit_changes(service->root(), stored("line-2")).changes.empty());
}

// The outfits the line's last check observed on its avatar, by source id.
std::vector<std::string> observed_outfits(const o::ProductionRun& run) {
  std::vector<std::string> sources;
  const json::Value* selection = run.result.get("facts")->get("observedSelection");
  for (const json::Value& outfit : selection->get("outfits")->as_array()) sources.push_back(outfit.get("sourceId")->as_string());
  return sources;
}

TEST_F(SceneChangesOnFakeEditor, RemovingOneOfThreeOutfitsKeepsTheOthers) {
  prepare("line-1", {dress_, hat_, shoes_});
  assemble("line-1", {outfit(dress_, "Dress"), outfit(hat_, "Hat"), outfit(shoes_, "Shoes")});
  const o::ProductionRun assembled = stored("line-1");
  const std::string scene_assembled = file_text(work_scene("line-1"));

  auto plan = o::plan_outfit_removal(*service, "line-1", hat_);
  ASSERT_TRUE(plan.has_value()) << o::test::outcome_text(plan);
  const std::string digest = plan->get("planDigest")->as_string();
  const json::Value& removal = *plan->get("removal");
  EXPECT_EQ(removal.get("sourceId")->as_string(), hat_);
  EXPECT_EQ(removal.get("roots")->as_array().size(), 2U);  // the hat and its menu switch
  EXPECT_EQ(removal.get("objects")->as_array().size(), 8U);
  EXPECT_EQ(removal.get("blockedReason")->as_string(), "");

  // Refused before anything runs: unconfirmed, or another inventory than the reviewed one.
  EXPECT_EQ(o::test::outcome_text(o::remove_outfit(*service, "line-1", hat_, digest, false, task())),
            "confirmation_required: Confirm the outfit, its menu and all listed scene additions before removal.");
  EXPECT_EQ(o::test::outcome_text(o::remove_outfit(*service, "line-1", hat_, std::string(64, '0'), true, task())),
            "plan_drift: Review the current removal inventory again.");
  EXPECT_EQ(stored("line-1").revision, assembled.revision);

  // Unity deletes the hat but then fails: the project and the line come back as they were.
  scenario("line-1", R"({"kelm":{"kelm_outfit_remove":{"status":"failed","message":"Save failed."}}})");
  EXPECT_EQ(o::test::outcome_text(o::remove_outfit(*service, "line-1", hat_, digest, true, task())),
            "bridge_failed: InvalidOperationException: Save failed.");
  const o::ProductionRun failed = stored("line-1");
  EXPECT_EQ(failed.phase, "failed");
  EXPECT_EQ(file_text(work_scene("line-1")), scene_assembled);
  EXPECT_EQ(failed.selection, assembled.selection);
  EXPECT_EQ(failed.snapshot_id, assembled.snapshot_id);
  EXPECT_EQ(failed.unity_fingerprint, assembled.unity_fingerprint);
  EXPECT_EQ(observed_outfits(failed), (std::vector<std::string>{dress_, hat_, shoes_}));

  scenario("line-1", "{}");
  ASSERT_EQ(o::test::outcome_text(o::reinspect_run(*service, "line-1", task())), "ok");
  plan = o::plan_outfit_removal(*service, "line-1", hat_);
  ASSERT_TRUE(plan.has_value()) << o::test::outcome_text(plan);
  ASSERT_EQ(o::test::outcome_text(o::remove_outfit(*service, "line-1", hat_, plan->get("planDigest")->as_string(), true,
                                                   task())),
            "ok");
  const o::ProductionRun removed = stored("line-1");
  EXPECT_EQ(removed.phase, "succeeded");
  EXPECT_EQ(removed.steps.back().state, "succeeded");
  ASSERT_TRUE(removed.selection.has_value());
  EXPECT_EQ(removed.selection->outfits,
            (std::vector<o::OutfitSelection>{outfit(dress_, "Dress"), outfit(shoes_, "Shoes")}));
  EXPECT_EQ(observed_outfits(removed), (std::vector<std::string>{dress_, shoes_}));
  std::vector<std::string> instances;
  for (const json::Value& instance : removed.result.get("facts")->get("instances")->as_array()) {
    instances.push_back(instance.get("sourceId")->as_string());
  }
  EXPECT_EQ(instances, (std::vector<std::string>{dress_, shoes_}));
  // The removal is undoable: the line's restore point is the project with the hat.
  ASSERT_TRUE(removed.snapshot_id.has_value());
  EXPECT_NE(removed.snapshot_id, assembled.snapshot_id);

  // One more removal leaves a single outfit, which stays.
  plan = o::plan_outfit_removal(*service, "line-1", dress_);
  ASSERT_TRUE(plan.has_value()) << o::test::outcome_text(plan);
  ASSERT_EQ(o::test::outcome_text(o::remove_outfit(*service, "line-1", dress_, plan->get("planDigest")->as_string(),
                                                   true, task())),
            "ok");
  EXPECT_EQ(observed_outfits(stored("line-1")), std::vector<std::string>{shoes_});
  EXPECT_EQ(o::test::outcome_text(o::plan_outfit_removal(*service, "line-1", shoes_)),
            "last_outfit: This production face requires at least one outfit to remain. Use a separate line to prepare a "
            "bare Avatar.");
}

TEST_F(SceneChangesOnFakeEditor, FaceTrackingPatchIsUndoneWhenItFailsAndKeptWhenItSucceeds) {
  prepare("line-1", {dress_});
  assemble("line-1", {outfit(dress_, "Dress")});
  const fs::path marker = project("line-1") / "ProjectSettings" / "TELVO.FaceTracking.json";
  const o::ProductionRun assembled = stored("line-1");
  const json::Value* facts = assembled.result.get("facts")->get("faceTracking");
  ASSERT_NE(facts, nullptr);
  EXPECT_FALSE(facts->get("manualReplayRequired")->as_bool());
  // The creator's menu, found in the avatar package's editor script.
  const json::Array& menus = facts->get("patchMenus")->as_array();
  ASSERT_EQ(menus.size(), 1U);
  EXPECT_EQ(menus[0].get("menuPath")->as_string(), kMenuPath);
  EXPECT_EQ(menus[0].get("sourceId")->as_string(), avatar_);
  const std::string menu = menus[0].get("id")->as_string();
  const auto plan_digest = [&] {
    auto plan = o::plan_face_tracking_patch(*service, "line-1", menu);
    EXPECT_TRUE(plan.has_value()) << o::test::outcome_text(plan);
    return plan ? plan->get("planDigest")->as_string() : std::string();
  };
  EXPECT_EQ(o::test::outcome_text(o::apply_face_tracking_patch(*service, "line-1", menu, plan_digest(), false, task())),
            "confirmation_required: The player must confirm this creator code and its replay limits.");

  // The creator code changes the scene, then the session fails: the project comes back whole.
  const std::string scene_before = file_text(work_scene("line-1"));
  struct Failure {
    const char* knobs;
    const char* outcome;
  };
  const Failure failures[] = {
      {R"({"status":"failed","message":"The creator menu threw."})",
       "bridge_failed: InvalidOperationException: The creator menu threw."},
      {R"({"noResult":true,"exitCode":1})", "bridge_failed: Unity exited unsuccessfully (Some(1))"},
      {R"({"skipMarker":true})", "receipt_invalid: The creator session did not record its manual replay boundary."},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.knobs);
    if (stored("line-1").phase != "succeeded") {
      ASSERT_EQ(o::test::outcome_text(o::reinspect_run(*service, "line-1", task())), "ok");
    }
    scenario("line-1", std::string(R"({"kelm":{"kelm_ft_patch":)") + failure.knobs + "}}");
    EXPECT_EQ(o::test::outcome_text(o::apply_face_tracking_patch(*service, "line-1", menu, plan_digest(), true, task())),
              failure.outcome);
    const o::ProductionRun failed = stored("line-1");
    EXPECT_EQ(failed.phase, "failed");
    EXPECT_EQ(failed.recovery, std::optional<std::string>("restored"));
    EXPECT_EQ(file_text(work_scene("line-1")), scene_before);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(o::needs_face_tracking_manual_replay(failed));
    EXPECT_FALSE(failed.ft_pre_patch_snapshot.has_value());
    EXPECT_EQ(failed.snapshot_id, assembled.snapshot_id);
    scenario("line-1", "{}");
  }

  ASSERT_EQ(o::test::outcome_text(o::reinspect_run(*service, "line-1", task())), "ok");
  ASSERT_EQ(o::test::outcome_text(o::apply_face_tracking_patch(*service, "line-1", menu, plan_digest(), true, task())),
            "ok");
  const o::ProductionRun patched = stored("line-1");
  EXPECT_EQ(patched.phase, "succeeded");
  EXPECT_TRUE(fs::exists(marker));
  const json::Value* after = patched.result.get("facts")->get("faceTracking");
  EXPECT_TRUE(after->get("manualReplayRequired")->as_bool());
  EXPECT_EQ(json::to_compact_string(*after->get("components")), R"(["CreatorFaceTracking.Setup"])");
  EXPECT_EQ(observed_outfits(patched), std::vector<std::string>{dress_});
  // The project before the patch stays the way back, and the line refuses what cannot replay it.
  ASSERT_TRUE(patched.ft_pre_patch_snapshot.has_value());
  EXPECT_EQ(patched.ft_pre_patch_snapshot, patched.snapshot_id);
  EXPECT_TRUE(o::needs_face_tracking_manual_replay(patched));
  EXPECT_EQ(o::test::outcome_text(o::plan_outfit_removal(*service, "line-1", dress_)),
            "face_tracking_manual_replay: This line contains an opaque creator patch. Recipe saving, assembly, material "
            "replacement and version replay cannot reproduce it. Use the retained full restore point or prepare a "
            "separate line from original materials and reapply the patch.");
}

}  // namespace scene_changes_fake_editor_test
}  // namespace telvo::kelm::scene_changes_e2e
