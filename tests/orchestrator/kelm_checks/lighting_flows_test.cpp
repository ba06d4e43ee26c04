// The lighting check on the scripted adapter: planning an assembled line, applying a reviewed
// selection under a snapshot and a version, the refusals that change nothing, the failure paths
// with the restore succeeding and failing, and the release gate.
#include <gtest/gtest.h>

#include <fstream>

#include "core/fs.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_checks/lighting_apply.hpp"
#include "orchestrator/kelm_checks/lighting_plan.hpp"
#include "orchestrator/kelm_engine/kelm_engine_fixture.hpp"

namespace telvo::orchestrator {
namespace lighting_flows_test {

namespace fs = std::filesystem;
using test::outcome_text;

std::string liltoon(const std::string& min, const std::string& max) {
  return "Material:\n  _lilToonVersion: 44\n  m_Floats:\n    - _LightMinLimit: " + min +
         "\n    - _LightMaxLimit: " + max + "\n";
}

class LightingFlows : public test::KelmEngineFixture {
 protected:
  // An assembled line whose avatar Body material holds 0.1/1 and whose outfit materials differ.
  void lighting_line() {
    assemble_line();
    root = stored().project_root;
    put("Assets/Av/Body.mat", liltoon("0.1", "1"));
    put("Assets/Out/Top.mat", liltoon("0", "1"));
    put("Assets/Out/Skirt.mat", liltoon("0.05", "0.9"));
    json::Value facts = adapter->facts;
    facts.as_object().insert("materialUse", test::parse_json(R"([
      {"owner":"avatar","renderer":"Armature/Body","material":"Assets/Av/Body.mat"},
      {"owner":"s-outfit","renderer":"Dress/Top","material":"Assets/Out/Top.mat"},
      {"owner":"s-outfit","renderer":"Dress/Skirt","material":"Assets/Out/Skirt.mat"}])"));
    adapter->facts = facts;
    ProductionRun run = stored();
    run.result.as_object().insert("facts", facts);
    ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
    adapter->calls.clear();
  }
  void put(const std::string& material, const std::string& bytes) {
    fs::create_directories((root / material).parent_path());
    std::ofstream(root / material, std::ios::binary) << bytes;
  }
  std::string text(const std::string& material) {
    auto bytes = core::read_file(root / material, 1 << 20);
    return bytes ? *bytes : "<missing>";
  }
  std::string digest() {
    auto plan = plan_lighting(*service, kRunId);
    EXPECT_TRUE(plan.has_value()) << outcome_text(plan);
    return plan ? plan->get("planDigest")->as_string() : std::string();
  }
  Result<void, core::AppErrorV1> apply(std::vector<std::string> materials, std::string reviewed = "") {
    if (reviewed.empty()) reviewed = digest();
    return apply_lighting_plan(*service, kRunId, reviewed, materials, task());
  }

  fs::path root;
};

TEST_F(LightingFlows, PlanAndApplyAReviewedSelection) {
  lighting_line();
  auto plan = plan_lighting(*service, kRunId);
  ASSERT_TRUE(plan.has_value()) << outcome_text(plan);
  const std::string digest = plan->get("planDigest")->as_string();
  ASSERT_EQ(digest.size(), 64u);
  plan->as_object().remove("planDigest");
  EXPECT_EQ(json::to_compact_string(*plan),
            R"({"schemaVersion":"0.1","runId":"n3-run1","skipped":[],"reference":{"min":"0.1","max":"1"},)"
            R"("referenceReason":null,"entries":[)"
            R"({"material":"Assets/Out/Skirt.mat","sourceId":"s-outfit","current":{"min":"0.05","max":"0.9"},"proposed":{"min":"0.1","max":"1"}},)"
            R"({"material":"Assets/Out/Top.mat","sourceId":"s-outfit","current":{"min":"0","max":"1"},"proposed":{"min":"0.1","max":"1"}}]})");
  EXPECT_EQ(this->digest(), digest) << "planning twice without a change";

  const ProductionRun before = stored();
  ASSERT_EQ(outcome_text(apply({"Assets/Out/Top.mat"}, digest)), "ok");
  EXPECT_EQ(text("Assets/Out/Top.mat"), liltoon("0.1", "1"));
  EXPECT_EQ(text("Assets/Out/Skirt.mat"), liltoon("0.05", "0.9"));
  const ProductionRun run = stored();
  EXPECT_EQ(run.phase, "succeeded");
  EXPECT_FALSE(run.recovery.has_value());
  EXPECT_FALSE(run.confirmed_digest.has_value());
  EXPECT_EQ(run.revision, before.revision + 1);
  const std::vector<std::string> steps = step_keys_and_states(run);
  EXPECT_EQ(std::vector<std::string>(steps.end() - 3, steps.end()),
            (std::vector<std::string>{"snapshot:succeeded", "lighting:succeeded", "inspect:succeeded"}));
  ASSERT_EQ(run.revisions.size(), before.revisions.size() + 1);
  EXPECT_EQ(run.revisions[0].before, RevisionTrigger::lighting);
  EXPECT_EQ(run.revisions[0].state.lighting,
            (std::vector<MaterialLighting>{{"Assets/Av/Body.mat", "0.1", "1"},
                                           {"Assets/Out/Top.mat", "0", "1"},
                                           {"Assets/Out/Skirt.mat", "0.05", "0.9"}}));
  EXPECT_EQ(run.snapshot_id, "n3-snap-" + std::to_string(adapter->snapshot_counter));
  // The recheck raised the revision: the old review is stale.
  EXPECT_NE(this->digest(), digest);
  EXPECT_EQ(outcome_text(apply({"Assets/Out/Skirt.mat"}, digest)),
            "plan_drift: The reviewed lighting plan changed. Review it again.");
}

TEST_F(LightingFlows, RefusalsChangeNothing) {
  lighting_line();
  const std::string stored_before = stored_text();
  struct Case {
    std::vector<std::string> materials;
    bool stale_digest;
    const char* outcome;
  };
  const Case cases[] = {
      {{"Assets/Out/Top.mat"}, true, "plan_drift: The reviewed lighting plan changed. Review it again."},
      {{"Assets/Out/Top.mat", "Assets/Out/Top.mat", "Assets/x.mat"}, false, "materials_invalid: Name each material once."},
      {{"Assets/Av/Body.mat"}, false, "materials_invalid: Assets/Av/Body.mat is not a reviewed lighting entry."},
      {{}, false, "materials_invalid: Choose at least one reviewed material."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome_text(apply(c.materials, c.stale_digest ? std::string(64, '0') : "")), c.outcome);
  }
  adapter->content++;
  EXPECT_EQ(outcome_text(plan_lighting(*service, kRunId)),
            "project_drift: The work project changed since its last check. Reinspect it before planning lighting.");
  EXPECT_EQ(stored_text(), stored_before);
  EXPECT_EQ(text("Assets/Out/Top.mat"), liltoon("0", "1"));
  EXPECT_EQ(adapter->snapshot_counter, 1);
}

TEST_F(LightingFlows, FailuresRestoreTheProjectAndTheInspection) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string outcome;
    std::optional<std::string> recovery;
    bool revision_kept;
    std::string phase = "failed";
  };
  const std::string failed = "step_failed: Scripted failure.";
  const Case cases[] = {
      {"snapshot", [&] { adapter->fail("create_work_snapshot", test::kelm_error("step_failed")); }, failed,
       std::nullopt, false},
      {"recheck", [&] { adapter->fail("run_prepare_operation", test::kelm_error("step_failed")); }, failed,
       "restored", false},
      {"recheck, restore fails",
       [&] {
         adapter->fail("run_prepare_operation", test::kelm_error("step_failed"));
         adapter->fail("restore_work_snapshot", test::kelm_error("restore_failed", "Cannot."));
       },
       failed, "restore_failed: telvo.kelm_production.restore_failed", true},
      {"the recheck puts the old value back",
       [&] {
         adapter->on_call = [&](std::string_view slot) {
           if (slot == "run_prepare_operation") put("Assets/Out/Top.mat", liltoon("0", "1"));
         };
       },
       "lighting_unverified: Assets/Out/Top.mat does not hold the reviewed lighting limits.", "restored", false},
      {"cancelled before", [&] { cancel_task(); }, "telvo.task.cancelled", std::nullopt, false, "stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    lighting_line();
    const ProductionRun before = stored();
    const std::string reviewed = digest();
    c.script();
    EXPECT_EQ(outcome_text(apply({"Assets/Out/Top.mat"}, reviewed)), c.outcome);
    adapter->on_call = nullptr;
    const ProductionRun run = stored();
    EXPECT_EQ(run.phase, c.phase);
    EXPECT_EQ(run.recovery, c.recovery);
    EXPECT_EQ(run.revisions.size(), before.revisions.size() + (c.revision_kept ? 1 : 0));
    if (c.recovery == std::optional<std::string>("restored")) {
      EXPECT_EQ(run.prefabs, before.prefabs);
      EXPECT_EQ(run.result, before.result);
      EXPECT_EQ(run.unity_fingerprint, before.unity_fingerprint);
      EXPECT_EQ(run.project_fingerprint, before.project_fingerprint);
      EXPECT_EQ(run.snapshot_id, before.snapshot_id);
    }
  }
}

TEST_F(LightingFlows, ReleaseGate) {
  lighting_line();
  EXPECT_EQ(outcome_text(load_release_ready_run(*service, kRunId)), "ok");
  struct Case {
    const char* phase;
    const char* identity;
    const char* outcome;
  };
  const Case cases[] = {
      {"assembling", R"("id")", "result_not_ready: Assemble the Avatar before releasing it."},
      {"succeeded", R"("")", "result_invalid: The result has no Avatar identity. Check it again."},
      {"succeeded", "7", "result_invalid: The result has no Avatar identity. Check it again."},
  };
  for (const Case& c : cases) {
    ProductionRun run = stored();
    run.phase = c.phase;
    run.result.as_object().find("facts")->as_object().insert("avatarGlobalObjectId", test::parse_json(c.identity));
    ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
    EXPECT_EQ(outcome_text(load_release_ready_run(*service, kRunId)), c.outcome);
  }
}

}  // namespace lighting_flows_test
}  // namespace telvo::orchestrator
