// Preparing and inspecting a line: the prepare task body with its steps and failures, the recipe
// checks of a recipe line, reinspection, and the two guards.
#include <gtest/gtest.h>

#include "kelm_engine_fixture.hpp"

namespace telvo::orchestrator {
namespace prepare_flow_test {

namespace fs = std::filesystem;
using test::outcome_text;

class KelmPrepare : public test::KelmEngineFixture {
 protected:
  void create() {
    ASSERT_EQ(outcome_text(create_production_run(*service, kRunId, default_choices(), "/editors/2022.3.22f1")), "ok");
  }
  void edit(const std::function<void(ProductionRun&)>& change) {
    ProductionRun run = stored();
    change(run);
    ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  }
};

TEST_F(KelmPrepare, APreparedLineIsReadyAndInspected) {
  create();
  adapter->readings = {UnityProgress{UnityStage::importing, 1, 4, "a"}};
  ASSERT_EQ(outcome_text(prepare_with_engine()), "ok");
  ProductionRun run = stored();
  EXPECT_EQ(run.phase, "ready");
  EXPECT_EQ(run.task_id, task_id);
  EXPECT_EQ(step_keys_and_states(run),
            (std::vector<std::string>{"project:succeeded", "materials:succeeded", "inspect:succeeded"}));
  EXPECT_EQ(run.sources.size(), 2u);
  EXPECT_EQ(run.prefabs, adapter->prefabs);
  EXPECT_EQ(run.project_fingerprint, adapter->fingerprint());
  EXPECT_EQ(run.unity_fingerprint, "unity-" + std::to_string(adapter->content));
  EXPECT_EQ(run.revision, 1u);
  EXPECT_EQ(run.observed_at, "2026-03-01T10:00:00.0000000Z");
  EXPECT_TRUE(run.fit_changes.empty());
  EXPECT_EQ(adapter->calls, (std::vector<std::string>{"list_local_production_sources", "select_production_editor",
                                                      "create_work_project", "import_materials",
                                                      "run_prepare_operation", "fingerprint_work_project"}));
  std::vector<std::string> steps;
  for (const json::Value& p : drain_progress()) {
    steps.push_back(p.get("step")->as_string() + (p.get("unity") ? "+" + p.get("unity")->get("stage")->as_string() : ""));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"project", "materials", "inspect", "inspect+importing", "inspect+fingerprint"}));
}

TEST_F(KelmPrepare, FailuresAreRecordedOnTheirStep) {
  struct Case {
    std::string name;
    std::function<void()> script;
    std::string outcome;
    std::string phase;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"work project", [&] { adapter->fail("create_work_project", test::kelm_error("project_exists", "There.")); },
       "project_exists: There.", "failed", {"project:failed"}},
      {"import", [&] { adapter->fail("import_materials", test::kelm_error("import_failed", "Broken.")); },
       "import_failed: Broken.", "failed", {"project:succeeded", "materials:failed"}},
      {"unity", [&] { adapter->fail("run_prepare_operation", test::kelm_error("bridge_failed", "No.")); },
       "bridge_failed: No.", "failed", {"project:succeeded", "materials:succeeded", "inspect:failed"}},
      {"editor drift", [&] { adapter->reported_editor_version = "2022.3.22f1c1"; },
       "editor_drift: Running Editor identity differs from the selected Editor.", "failed",
       {"project:succeeded", "materials:succeeded", "inspect:failed"}},
      {"cancelled in Unity",
       [&] {
         adapter->readings = {UnityProgress{UnityStage::bridge, {}, {}, "a"}};
         adapter->between_readings = [&](int) { cancel_task(); };
       },
       "telvo.task.cancelled", "stopped", {"project:succeeded", "materials:succeeded", "inspect:stopped"}},
      {"cancelled at once", [&] { cancel_task(); }, "telvo.task.cancelled", "cancelled", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    create();
    c.script();
    EXPECT_EQ(outcome_text(prepare_with_engine()), c.outcome);
    ProductionRun run = stored();
    EXPECT_EQ(run.phase, c.phase);
    EXPECT_EQ(step_keys_and_states(run), c.steps);
    if (c.phase == "failed") {
      EXPECT_EQ(run.error, run.steps.back().detail);
    }
    EXPECT_EQ(run.revision, 0u);
  }
}

TEST_F(KelmPrepare, RecipeLineChecksItsDigestsAndPins) {
  const std::string digest(64, 'a');
  struct Case {
    std::string name;
    std::map<std::string, std::string> hashes;
    std::map<std::string, std::string> pins;
    bool recipe;
    std::string outcome;
  };
  const Case cases[] = {
      {"digest with prefix passes", {{"s-avatar", digest}}, {}, true, "ok"},
      {"unknown source", {{"s-other", digest}}, {}, true,
       "recipe_material_changed: A resolved Recipe input changed before import. Restore the required original and retry."},
      {"other digest", {{"s-outfit", std::string(64, 'b')}}, {}, true,
       "recipe_material_changed: A resolved Recipe input changed before import. Restore the required original and retry."},
      {"pin missing", {}, {{"com.vrchat.avatars", "3.7.0"}}, true,
       "recipe_dependency_mismatch: Recipe requires com.vrchat.avatars 3.7.0; the prepared dependency differs."},
      {"pin a number", {}, {{"num", "1"}}, true,
       "recipe_dependency_mismatch: Recipe requires num 1; the prepared dependency differs."},
      {"pin matches", {}, {{"nadena.dev.modular-avatar", "1.10.0"}}, true, "ok"},
      {"no recipe skips pins", {}, {{"com.vrchat.avatars", "3.7.0"}}, false, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    create();
    adapter->package_versions = test::parse_json(R"({"nadena.dev.modular-avatar":"1.10.0","num":1})");
    edit([&](ProductionRun& run) {
      run.recipe_source_hashes = c.hashes;
      run.package_pins = c.pins;
      // The default recipe services find no recipe: the inspection passes over its resolution.
      if (c.recipe) run.recipe_id = "recipe-1";
    });
    EXPECT_EQ(outcome_text(prepare_with_engine()), c.outcome);
  }
}

TEST_F(KelmPrepare, ReinspectionAndItsPhase) {
  create();
  EXPECT_EQ(outcome_text(reinspect_run(*service, kRunId, task())),
            "prepare_incomplete: Preparation did not finish. Start a new preparation with the retained selections.");
  EXPECT_TRUE(stored().steps.empty());
  ASSERT_EQ(outcome_text(prepare_with_engine()), "ok");
  // Never assembled: ready, even with a selection that Unity observes.
  adapter->facts = test::parse_json(R"({"fitChanges":[{"sourceId":"s-outfit","moved":[],"missing":["Hat"]}]})");
  adapter->facts.as_object().insert("observedSelection", json::to_value(default_selection()).value());
  edit([&](ProductionRun& run) {
    run.selection = default_selection();
    run.confirmed_digest = "abc";
    run.error = "old";
  });
  ASSERT_EQ(outcome_text(reinspect_run(*service, kRunId, task())), "ok");
  ProductionRun run = stored();
  EXPECT_EQ(run.phase, "ready");
  EXPECT_EQ(run.revision, 2u);
  EXPECT_FALSE(run.confirmed_digest.has_value());
  EXPECT_FALSE(run.error.has_value());
  ASSERT_EQ(run.fit_changes.size(), 1u);
  EXPECT_EQ(run.fit_changes[0].missing, std::vector<std::string>{"Hat"});
  EXPECT_EQ(run.steps.back().key, "reinspect");
  edit([&](ProductionRun& r) { r.completed_at = "2026-03-01T10:00:00.000Z"; });
  ASSERT_EQ(outcome_text(reinspect_run(*service, kRunId, task())), "ok");
  EXPECT_EQ(stored().phase, "succeeded");
}

TEST_F(KelmPrepare, GuardsOfUnchangedAndClosedProjects) {
  prepare_line();
  ProductionRun run = stored();
  EXPECT_EQ(outcome_text(require_project_unchanged(*service, run)), "ok");
  adapter->content += 1;
  EXPECT_EQ(outcome_text(require_project_unchanged(*service, run)),
            "project_drift: The project changed. Reinspect it before assembly.");
  run.project_fingerprint = adapter->fingerprint_v1();
  ASSERT_EQ(outcome_text(require_project_unchanged(*service, run)), "ok");
  EXPECT_EQ(run.project_fingerprint, adapter->fingerprint());
  EXPECT_EQ(outcome_text(require_run_project_closed(*service, kRunId)), "ok");
  adapter->locked = true;
  EXPECT_EQ(outcome_text(require_run_project_closed(*service, kRunId)),
            "project_open: Unity has this line's project open. Close that Unity window, then try again. You can save "
            "and close Unity first.");
  EXPECT_EQ(outcome_text(open_run_in_unity(*service, kRunId, task())),
            "result_not_ready: Assemble a result before opening the SDK handoff.");
}

}  // namespace prepare_flow_test
}  // namespace telvo::orchestrator
