// The production engine over the system's Kelm adapter and the fake Unity editor program: a line
// from a library of two packages through preparation, assembly and inspection to a saved and
// closed interactive editor; the release jobs; a rollback; drift after the plan; a cancel and a
// scripted failure in the middle of an assembly. Real batch and interactive editor processes, a
// real library database; only the VPM backend (which would fetch listings online) is a local
// stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "kelm/unity_adapter/work_project.hpp"
#include "orchestrator/kelm_engine/editor_close_flow.hpp"
#include "orchestrator/kelm_engine/rollback_flow.hpp"
#include "orchestrator/kelm_production/turntable_frames.hpp"
#include "orchestrator/kelm_release/local_test.hpp"
#include "orchestrator/kelm_release/sdk_upload.hpp"
#include "orchestrator/kelm_release/turntable_bake.hpp"
#include "support/power_loss.hpp"
// The fixture brings the task runtime; keep it after the product headers.
#include "kelm/unity_adapter/engine_fake_editor_fixture.hpp"

namespace telvo::kelm {
namespace engine_fake_editor_test {

using namespace engine_e2e;
// Ahead of the same names that other files of a unity batch keep in telvo::kelm.
using engine_e2e::add_asset;
using engine_e2e::guid;
using engine_e2e::read;
using engine_e2e::write;

TEST_F(EngineWithFakeEditor, LineFromLibraryToClosedEditor) {
  prepare();
  o::ProductionRun prepared = stored(kLine);
  EXPECT_EQ(prepared.phase, "ready");
  EXPECT_EQ(prepared.editor.version, "2022.3.22f1");
  EXPECT_EQ(prepared.editor.path, editor_.string());
  // The packages' assets landed in the work project and the fake saw both candidates.
  EXPECT_EQ(read(project() / "Assets" / "Dress" / "Dress.mat"), "dress material");
  ASSERT_EQ(prepared.sources.size(), 2U);
  ASSERT_EQ(prepared.prefabs.size(), 2U);
  EXPECT_TRUE(prepared.prefabs[0].is_avatar);
  EXPECT_EQ(prepared.prefabs[1].path, "Assets/Dress/Dress.prefab");
  EXPECT_EQ(json::to_compact_string(*prepared.result.get("facts")->get("materialPaths")), R"(["Assets/Dress/Dress.mat"])");
  EXPECT_TRUE(fs::exists(project() / "Assets" / "TELVO" / "Production.unity"));

  assemble(dress_selection());
  o::ProductionRun assembled = stored(kLine);
  EXPECT_EQ(assembled.phase, "succeeded");
  ASSERT_TRUE(assembled.snapshot_id.has_value());  // the way back to before the assembly
  const json::Value* observed = assembled.result.get("facts")->get("observedSelection");
  ASSERT_NE(observed, nullptr);
  EXPECT_EQ(observed->get("outfits")->as_array().size(), 1U);

  // A fresh inspection observes what the editor built.
  ASSERT_EQ(o::test::outcome_text(o::reinspect_run(*service, kLine, task())), "ok");
  o::ProductionRun inspected = stored(kLine);
  EXPECT_EQ(inspected.phase, "succeeded");
  EXPECT_EQ(inspected.revision, assembled.revision + 1);
  EXPECT_EQ(json::to_compact_string(*inspected.result.get("facts")->get("observedSelection")),
            json::to_compact_string(*observed));
  EXPECT_EQ(inspected.unity_fingerprint, assembled.unity_fingerprint);

  auto opened = o::open_run_in_unity(*service, kLine, task());
  ASSERT_TRUE(opened.has_value()) << o::test::outcome_text(opened);
  EXPECT_TRUE(system_adapter_->is_project_locked_by_unity(project()));
  EXPECT_EQ(o::test::outcome_text(o::require_run_project_closed(*service, kLine)),
            "project_open: Unity has this line's project open. Close that Unity window, then try again. "
            "You can save and close Unity first.");

  auto closed = o::close_run_editor(*service, kLine, true, task());
  ASSERT_TRUE(closed.has_value()) << o::test::outcome_text(closed);
  EXPECT_EQ(closed->get("outcome")->as_string(), "saved") << json::to_compact_string(*closed);
  EXPECT_TRUE(closed->get("editorClosed")->as_bool());
  EXPECT_FALSE(system_adapter_->is_project_locked_by_unity(project()));
  o::ProductionRun after = stored(kLine);
  EXPECT_EQ(after.phase, "succeeded");
  EXPECT_EQ(after.steps.back().state, "succeeded");
}

// A power loss at the moment the preparation answers "ready" leaves the line's project as the
// answer promised: its settings, manifests and imported materials hold their bytes, and the
// restarted line inspects the same prefabs.
TEST_F(EngineWithFakeEditor, PreparedProjectSurvivesAPowerLossAtTheAnswer) {
  const std::vector<o::SourceChoice> choices{{avatar_source_, o::SourceRole::avatar},
                                             {outfit_source_, o::SourceRole::outfit}};
  ASSERT_EQ(o::test::outcome_text(o::create_production_run(*service, kLine, choices,
                                                           (root_ / "editors" / "2022.3.22f1").string())),
            "ok");
  testing::PowerLossRecorder recorder(root_ / "kelm-production");
  ASSERT_EQ(o::test::outcome_text(o::prepare_production_run(*service, kLine, task())), "ok");
  recorder.apply_worst_power_loss();

  o::ProductionRun prepared = stored(kLine);
  EXPECT_EQ(prepared.phase, "ready");
  EXPECT_EQ(read(project() / "ProjectSettings" / "ProjectVersion.txt"), "m_EditorVersion: 2022.3.22f1\n")
      << recorder.log();
  EXPECT_EQ(read(project() / "Packages" / "manifest.json"), std::string(work_project_unity_manifest()));
  EXPECT_EQ(read(project() / "Assets" / "Dress" / "Dress.mat"), "dress material");
  EXPECT_EQ(read(project() / "Assets" / "Base" / "Base.prefab"), "base prefab");
  ASSERT_EQ(o::test::outcome_text(o::reinspect_run(*service, kLine, task())), "ok");
  EXPECT_EQ(stored(kLine).prefabs.size(), 2U);
}

TEST_F(EngineWithFakeEditor, ReleaseBakesTestsLocallyAndUploads) {
  prepare();
  assemble(dress_selection());

  ASSERT_EQ(o::test::outcome_text(o::bake_turntable(*service, kLine, task())), "ok");
  const o::ReleaseRecord baked = release_record();
  ASSERT_TRUE(baked.turntable.has_value());
  EXPECT_EQ(baked.turntable->frames, 60U);
  EXPECT_EQ(baked.turntable->unity_fingerprint, stored(kLine).unity_fingerprint);
  auto last_frame = o::read_turntable_frame(*service, kLine, 59);
  ASSERT_TRUE(last_frame.has_value()) << o::test::outcome_text(last_frame);
  EXPECT_TRUE(last_frame->starts_with("\x89PNG"));
  EXPECT_EQ(stored(kLine).phase, "succeeded");

  // The SDK jobs run in the interactive editor, as the front end opens it.
  scenario(R"({"interactive":{"watchMs":20,"upload":{"buildMs":100,"blueprintId":"avtr_00000000-0000-4000-8000-000000000001"}}})");
  auto opened = o::open_run_in_unity(*service, kLine, task());
  ASSERT_TRUE(opened.has_value()) << o::test::outcome_text(opened);

  ASSERT_EQ(o::test::outcome_text(o::run_local_test(*service, kLine, task())), "ok");
  ASSERT_EQ(o::test::outcome_text(o::check_release_request(*service, kLine, "Dressed Base")), "ok");
  ASSERT_EQ(o::test::outcome_text(o::upload_avatar(*service, kLine, "Dressed Base", task())), "ok");
  const o::ReleaseRecord released = release_record();
  ASSERT_EQ(released.local_tests.size(), 1U);
  EXPECT_EQ(released.local_tests[0].state, "succeeded") << released.local_tests[0].detail;
  ASSERT_EQ(released.uploads.size(), 1U);
  const o::UploadRecord& upload = released.uploads[0];
  EXPECT_EQ(upload.state, "succeeded") << upload.detail;
  EXPECT_EQ(upload.avatar_name, "Dressed Base");
  EXPECT_EQ(upload.blueprint_id, std::optional<std::string>("avtr_00000000-0000-4000-8000-000000000001"));
  EXPECT_EQ(upload.first_upload, std::optional<bool>(true));
  EXPECT_TRUE(upload.ended_at.has_value());
  EXPECT_EQ(released.turntable, baked.turntable);  // the release kept the bake
  EXPECT_EQ(stored(kLine).phase, "succeeded");

  ASSERT_EQ(o::test::outcome_text(o::close_run_editor(*service, kLine, true, task())), "ok");
}

TEST_F(EngineWithFakeEditor, ScriptedAssemblyFailureEndsTheLineFailedAndRestored) {
  prepare();
  const o::ProductionRun prepared = stored(kLine);
  const std::string scene_before = read(project() / "Assets" / "TELVO" / "Production.unity");
  scenario(R"({"kelm":{"kelm_assemble":{"status":"failed","message":"Boom."}}})");

  const o::AssemblySelection selection = dress_selection();
  auto plan = o::build_assembly_plan(*service, kLine, selection);
  ASSERT_TRUE(plan.has_value()) << o::test::outcome_text(plan);
  auto failed = o::assemble_run(*service, kLine, selection, plan->get("planDigest")->as_string(), false, task());
  EXPECT_EQ(o::test::outcome_text(failed), "bridge_failed: InvalidOperationException: Boom.");

  const o::ProductionRun after = stored(kLine);
  EXPECT_EQ(after.phase, "failed");
  const std::string detail = "telvo.kelm_production.bridge_failed \u2014 detail: InvalidOperationException: Boom.";
  EXPECT_EQ(after.error, std::optional<std::string>(detail));
  ASSERT_FALSE(after.steps.empty());
  EXPECT_EQ(after.steps.back().state, "failed");
  EXPECT_EQ(after.steps.back().detail, detail);
  // The restore point brought the prepared scene back and the line keeps its way back.
  EXPECT_EQ(read(project() / "Assets" / "TELVO" / "Production.unity"), scene_before);
  EXPECT_EQ(after.snapshot_id, prepared.snapshot_id);
  EXPECT_EQ(after.unity_fingerprint, prepared.unity_fingerprint);
  EXPECT_FALSE(system_adapter_->is_project_locked_by_unity(project()));
}

TEST_F(EngineWithFakeEditor, RollbackBringsThePreparedProjectBack) {
  prepare();
  const std::string scene_before = read(project() / "Assets" / "TELVO" / "Production.unity");
  assemble(dress_selection());
  const o::ProductionRun assembled = stored(kLine);
  ASSERT_NE(read(project() / "Assets" / "TELVO" / "Production.unity"), scene_before);

  auto plan = o::build_rollback_plan(*service, kLine);
  ASSERT_TRUE(plan.has_value()) << o::test::outcome_text(plan);
  EXPECT_EQ(plan->get("snapshotId")->as_string(), *assembled.snapshot_id);
  EXPECT_FALSE(plan->get("currentChanged")->as_bool());
  ASSERT_EQ(o::test::outcome_text(o::rollback_run(*service, kLine, plan->get("planDigest")->as_string(), false, task())),
            "ok");

  const o::ProductionRun rolled_back = stored(kLine);
  EXPECT_EQ(read(project() / "Assets" / "TELVO" / "Production.unity"), scene_before);
  EXPECT_EQ(rolled_back.phase, "ready");
  EXPECT_EQ(rolled_back.steps.back().state, "succeeded");
  // The fake editor verified the restored scene: no Avatar is assembled any more.
  EXPECT_TRUE(rolled_back.result.get("facts")->get("observedSelection")->is_null())
      << json::to_compact_string(rolled_back.result);
  // The assembled project is now the restore point, so the rollback can itself be undone.
  ASSERT_TRUE(rolled_back.snapshot_id.has_value());
  EXPECT_NE(*rolled_back.snapshot_id, *assembled.snapshot_id);
  EXPECT_TRUE(fs::is_directory(o::work_snapshot_folder(rolled_back, *rolled_back.snapshot_id)));
}

TEST_F(EngineWithFakeEditor, ProjectChangedSinceThePlanIsRefusedUntilReinspected) {
  prepare();
  const o::AssemblySelection selection = dress_selection();
  auto plan = o::build_assembly_plan(*service, kLine, selection);
  ASSERT_TRUE(plan.has_value()) << o::test::outcome_text(plan);
  const std::string digest = plan->get("planDigest")->as_string();
  const o::ProductionRun before = stored(kLine);
  write(project() / "Assets" / "Dress" / "Dress.mat", "material edited by hand");

  EXPECT_EQ(o::test::outcome_text(o::assemble_run(*service, kLine, selection, digest, false, task())),
            "project_drift: The project changed. Reinspect it before assembly.");
  const o::ProductionRun refused = stored(kLine);
  EXPECT_EQ(refused.phase, before.phase);
  EXPECT_EQ(refused.revision, before.revision);
  EXPECT_EQ(refused.snapshot_id, before.snapshot_id);

  // Inspected again, the old plan no longer fits; a fresh one assembles.
  ASSERT_EQ(o::test::outcome_text(o::reinspect_run(*service, kLine, task())), "ok");
  EXPECT_EQ(o::test::outcome_text(o::assemble_run(*service, kLine, selection, digest, false, task())),
            "plan_drift: The reviewed plan changed. Review it again.");
  assemble(selection);
  EXPECT_EQ(stored(kLine).phase, "succeeded");
}

// How long the assembly may take to get the fake editor running: far more than it takes (a few
// seconds), so that only a run that never starts fails.
constexpr std::chrono::seconds kEditorStartBound{120};

TEST_F(EngineWithFakeEditor, CancelDuringTheAssemblysUnityRunStopsAndRestores) {
  prepare();
  const std::string scene_before = read(project() / "Assets" / "TELVO" / "Production.unity");
  const auto editor_runs = [this] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(project() / ".fake-unity" / "observed")) ++n;
    return n;
  };
  const std::size_t runs_before = editor_runs();
  // The editor would take a minute; the cancel must end it.
  scenario(R"({"kelm":{"kelm_assemble":{"sleepMs":60000}}})");
  const o::AssemblySelection selection = dress_selection();
  auto plan = o::build_assembly_plan(*service, kLine, selection);
  ASSERT_TRUE(plan.has_value()) << o::test::outcome_text(plan);

  std::string outcome;
  std::thread flow([&] {
    outcome = o::test::outcome_text(
        o::assemble_run(*service, kLine, selection, plan->get("planDigest")->as_string(), false, task()));
  });
  // The project's snapshot and the editor's start come first: under Wine on a loaded machine they
  // take far longer than the default bound.
  const bool started = o::test::eventually([&] { return editor_runs() > runs_before; }, kEditorStartBound);
  // The editor holds the project's lock while it works, from its start.
  const bool locked = started && system_adapter_->is_project_locked_by_unity(project());
  cancel_task();
  flow.join();
  ASSERT_TRUE(started) << "the fake editor did not record the assembly's run within " << kEditorStartBound.count()
                       << " s";
  EXPECT_TRUE(locked) << "the fake editor did not hold the project while it ran";
  EXPECT_EQ(outcome, "telvo.task.cancelled");

  const o::ProductionRun after = stored(kLine);
  EXPECT_EQ(after.phase, "stopped");
  EXPECT_EQ(after.steps.back().state, "stopped");
  EXPECT_EQ(read(project() / "Assets" / "TELVO" / "Production.unity"), scene_before);
  EXPECT_FALSE(system_adapter_->is_project_locked_by_unity(project()));
}

}  // namespace engine_fake_editor_test
}  // namespace telvo::kelm
