// The texture-memory check: the planner's worked plans and its edges, and on the scripted adapter
// the plan query, the apply with its verification, its refusals and its failure paths.
#include <gtest/gtest.h>

#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_checks/texture_memory_apply.hpp"
#include "orchestrator/kelm_checks/texture_memory_facts.hpp"
#include "orchestrator/kelm_checks/texture_memory_plan.hpp"
#include "orchestrator/kelm_engine/kelm_engine_fixture.hpp"

namespace telvo::orchestrator {
namespace texture_memory_flows_test {

using test::outcome_text;

TextureInfo editable(std::string path, std::uint32_t side, std::string format, std::uint32_t max_size) {
  TextureInfo t;
  t.id = "g:" + path;
  t.path = std::move(path);
  t.width = side;
  t.height = side;
  t.format = std::move(format);
  t.mipmap = true;
  t.faces = 1;
  t.estimated_bytes = *estimate_texture_bytes(side, side, true, t.format, 1);
  t.known = true;
  t.max_size = max_size;
  t.editable = true;
  return t;
}

TextureMemoryReport report_of(TexturePlatform platform, std::vector<TextureInfo> textures) {
  TextureMemoryReport r;
  r.platform = platform;
  r.complete = true;
  for (const TextureInfo& t : textures) {
    r.total_bytes += t.estimated_bytes;
    r.complete = r.complete && t.known;
  }
  r.rank = r.complete ? rank_texture_memory_bytes(r.total_bytes, platform == TexturePlatform::android)
                      : TextureRank::unknown;
  r.textures = std::move(textures);
  return r;
}

std::string describe(const TextureMemoryPlan& plan) {
  std::string out = std::to_string(plan.estimated_total_bytes) + " " +
                    std::string(json::enum_name(plan.estimated_rank)) + (plan.reaches_target ? " reaches" : " misses");
  for (const TexturePlanEntry& e : plan.entries) {
    out += " | " + e.proposed.path + " " + e.proposed.format + "@" + std::to_string(e.proposed.max_size) + "=" +
           std::to_string(e.estimated_bytes);
  }
  return out;
}

TEST(TexturePlanTarget, WorkedPlansAndEdges) {
  using P = TexturePlatform;
  TextureInfo wide = editable("Assets/wide.png", 2048, "BC7", 2048);
  wide.height = 1024;
  wide.estimated_bytes = *estimate_texture_bytes(2048, 1024, true, "BC7", 1);
  TextureInfo fixed = editable("Assets/fixed.png", 4096, "RGBA32", 4096);
  fixed.editable = false;
  TextureInfo unknown = editable("Assets/u.png", 16, "Unknown", 32);
  unknown.known = false;
  unknown.editable = false;
  unknown.estimated_bytes = 0;
  struct Case {
    const char* name;
    TextureMemoryReport report;
    TextureRank target;
    const char* plan;
  };
  const Case cases[] = {
      {"format, then one halving", report_of(P::android, {editable("Assets/big.png", 4096, "RGBA32", 4096)}),
       TextureRank::excellent, "5592432 excellent reaches | Assets/big.png ASTC_4x4@2048=5592432"},
      {"a tie halves the smaller path",
       report_of(P::android, {editable("Assets/b.png", 2048, "ASTC_4x4", 2048),
                              editable("Assets/a.png", 2048, "ASTC_4x4", 2048)}),
       TextureRank::excellent, "6990560 excellent reaches | Assets/a.png ASTC_4x4@1024=1398128"},
      {"never below 512", report_of(P::android, {editable("Assets/a.png", 512, "RGBA32", 512), fixed}),
       TextureRank::excellent, "89828036 very_poor misses | Assets/a.png ASTC_4x4@512=349552"},
      {"a wide texture halves by its larger side", report_of(P::pc, {wide, fixed}), TextureRank::excellent,
       "89653284 medium misses | Assets/wide.png BC7@512=174800"},
      {"already within", report_of(P::pc, {editable("Assets/a.png", 1024, "BC7", 1024)}), TextureRank::excellent,
       "1398128 excellent reaches"},
      {"incomplete", report_of(P::pc, {editable("Assets/a.png", 1024, "BC7", 1024), unknown}), TextureRank::poor,
       "1398128 unknown misses"},
  };
  for (const Case& c : cases) {
    auto plan = plan_texture_target(c.report, c.target);
    ASSERT_TRUE(plan.has_value()) << c.name;
    EXPECT_EQ(describe(*plan), c.plan) << c.name;
    EXPECT_EQ(plan->current, c.report);
  }
  EXPECT_EQ(outcome_text(plan_texture_target(cases[0].report, TextureRank::very_poor)),
            "params_invalid: Choose Excellent, Good, Medium or Poor.");
  TextureMemoryPlan empty;
  EXPECT_EQ(json::to_compact_string(json::to_value(empty).value()),
            R"({"platform":"pc","targetRank":"excellent","current":{"platform":"pc","textures":[],"totalBytes":0,)"
            R"("complete":false,"rank":"unknown"},"entries":[],"estimatedTotalBytes":0,"estimatedRank":"unknown",)"
            R"("reachesTarget":false})");
}

class TextureFlows : public test::KelmEngineFixture {
 protected:
  static json::Value facts_value(const TextureMemoryReport& android) {
    json::Array reports;
    reports.push_back(json::to_value(report_of(TexturePlatform::pc, {})).value());
    reports.push_back(json::to_value(android).value());
    return json::Value(std::move(reports));
  }
  // An assembled line measured with two 2048 ASTC textures on android (b, then a).
  void texture_line() {
    assemble_line();
    measured = report_of(TexturePlatform::android, {editable("Assets/b.png", 2048, "ASTC_4x4", 2048),
                                                    editable("Assets/a.png", 2048, "ASTC_4x4", 2048)});
    set_measurement(measured, true);
    adapter->calls.clear();
  }
  // What the next inspections report; with `store` also the stored line's facts.
  void set_measurement(const TextureMemoryReport& android, bool store) {
    adapter->facts.as_object().insert("textureMemory", facts_value(android));
    if (!store) return;
    ProductionRun run = stored();
    run.result.as_object().find("facts")->as_object().insert("textureMemory", facts_value(android));
    ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  }
  // The measurement after Unity applied a.png at 1024.
  TextureMemoryReport applied(std::uint32_t max_size) {
    TextureInfo a = editable("Assets/a.png", max_size, "ASTC_4x4", max_size);
    return report_of(TexturePlatform::android, {editable("Assets/b.png", 2048, "ASTC_4x4", 2048), a});
  }
  std::string digest(TextureRank target = TextureRank::excellent) {
    auto plan = plan_texture_memory(*service, kRunId, TexturePlatform::android, target);
    EXPECT_TRUE(plan.has_value()) << outcome_text(plan);
    return plan ? plan->get("planDigest")->as_string() : std::string();
  }
  Result<void, core::AppErrorV1> apply(std::vector<std::string> textures, std::string reviewed = "",
                                       TextureRank target = TextureRank::excellent) {
    if (reviewed.empty()) reviewed = digest(target);
    return apply_texture_memory_plan(*service, kRunId, TexturePlatform::android, target, reviewed, textures, task());
  }

  TextureMemoryReport measured;
};

TEST_F(TextureFlows, PlanQueryAndApply) {
  texture_line();
  auto plan = plan_texture_memory(*service, kRunId, TexturePlatform::android, TextureRank::excellent);
  ASSERT_TRUE(plan.has_value()) << outcome_text(plan);
  EXPECT_EQ(plan->get("runId")->as_string(), kRunId);
  EXPECT_EQ(plan->get("plan")->get("entries")->as_array().size(), 1u);
  const std::string reviewed = plan->get("planDigest")->as_string();
  EXPECT_EQ(digest(), reviewed);
  EXPECT_NE(digest(TextureRank::good), reviewed);

  const ProductionRun before = stored();
  set_measurement(applied(1024), false);
  ASSERT_EQ(outcome_text(apply({"Assets/a.png"}, reviewed)), "ok");
  ASSERT_EQ(adapter->texture_changes_given.size(), 1u);
  EXPECT_EQ(adapter->texture_changes_given[0],
            (std::vector<TextureImportChange>{{"Assets/a.png", TexturePlatform::android, 1024, "ASTC_4x4"}}));
  const ProductionRun run = stored();
  EXPECT_EQ(run.phase, "succeeded");
  const std::vector<std::string> steps = step_keys_and_states(run);
  EXPECT_EQ(std::vector<std::string>(steps.end() - 3, steps.end()),
            (std::vector<std::string>{"snapshot:succeeded", "texture_memory:succeeded", "inspect:succeeded"}));
  ASSERT_EQ(run.revisions.size(), before.revisions.size() + 1);
  EXPECT_EQ(run.revisions[0].before, RevisionTrigger::texture_memory);
  EXPECT_EQ(json::to_compact_string(run.revisions[0].state.texture_memory),
            R"({"\"android\":Assets/a.png":{"width":2048,"height":2048,"format":"ASTC_4x4","maxSize":2048,"mipmap":true},)"
            R"("\"android\":Assets/b.png":{"width":2048,"height":2048,"format":"ASTC_4x4","maxSize":2048,"mipmap":true}})");
}

TEST_F(TextureFlows, RefusalsChangeNothing) {
  texture_line();
  const std::string before = stored_text();
  std::string stale = digest();
  stale[0] = stale[0] == 'a' ? 'b' : 'a';
  struct Case {
    std::vector<std::string> textures;
    std::string reviewed;
    const char* outcome;
  };
  const Case cases[] = {
      {{"Assets/a.png"}, stale, "plan_drift: Review the changed texture plan again."},
      {{"Assets/a.png", "Assets/a.png"}, "", "textures_invalid: Name each reviewed texture once."},
      {{"Assets/b.png"}, "", "textures_invalid: Choose reviewed texture entries."},
      {{}, "", "textures_invalid: Choose at least one reviewed texture."},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome_text(apply(c.textures, c.reviewed)), c.outcome);
  ProductionRun run = stored();
  run.phase = "ready";
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  EXPECT_EQ(outcome_text(plan_texture_memory(*service, kRunId, TexturePlatform::android, TextureRank::good)),
            "result_not_ready: Assemble the Avatar before tuning textures.");
  run.phase = "succeeded";
  run.result.as_object().find("facts")->as_object().remove("textureMemory");
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  EXPECT_EQ(outcome_text(plan_texture_memory(*service, kRunId, TexturePlatform::android, TextureRank::good)),
            "inspect_required: Reinspect the work project to measure texture memory.");
  run.result.as_object().find("facts")->as_object().insert("textureMemory", json::Value(json::Array()));
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  EXPECT_EQ(outcome_text(plan_texture_memory(*service, kRunId, TexturePlatform::android, TextureRank::good)),
            "inspect_required: Inspect an assembled Avatar to measure texture memory.");
  adapter->content++;
  EXPECT_EQ(outcome_text(plan_texture_memory(*service, kRunId, TexturePlatform::android, TextureRank::good)),
            "project_drift: Reinspect changed work before planning textures.");
  EXPECT_TRUE(adapter->texture_changes_given.empty());
  EXPECT_EQ(adapter->snapshot_counter, 1);
  (void)before;
}

TEST_F(TextureFlows, FailuresRestoreTheRunAsItWas) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string outcome;
    std::optional<std::string> recovery;
    bool revision_kept = false;
    std::string phase = "failed";
  };
  const Case cases[] = {
      {"snapshot", [this] { adapter->fail("create_work_snapshot", test::kelm_error("step_failed")); },
       "step_failed: Scripted failure.", std::nullopt},
      {"settings not retained", [this] { set_measurement(applied(2048), false); },
       "texture_verification_failed: Unity did not retain the reviewed texture settings.", "restored"},
      {"no measurement",
       [this] {
         adapter->facts.as_object().insert("textureMemory", json::Value(json::Array()));
       },
       "texture_verification_failed: The texture recheck has no active Avatar.", "restored"},
      {"malformed measurement",
       [this] { adapter->facts.as_object().insert("textureMemory", json::Value("x")); },
       "result_invalid: Texture memory facts are malformed.", "restored"},
      {"editor drift", [this] { adapter->reported_editor_version = "2022.3.22f1c1"; },
       "editor_drift: The actual Editor version changed.", "restored"},
      {"cancelled in the import",
       [this] {
         set_measurement(applied(1024), false);
         adapter->on_call = [this](std::string_view slot) {
           if (slot == "run_texture_import_operation") cancel_task();
         };
       },
       "telvo.task.cancelled", "restored", false, "stopped"},
      {"restore fails",
       [this] {
         set_measurement(applied(2048), false);
         adapter->fail("restore_work_snapshot", test::kelm_error("restore_failed", "Cannot."));
       },
       "texture_verification_failed: Unity did not retain the reviewed texture settings.",
       "restore_failed: telvo.kelm_production.restore_failed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    texture_line();
    const ProductionRun before = stored();
    const std::string reviewed = digest();
    c.script();
    EXPECT_EQ(outcome_text(apply({"Assets/a.png"}, reviewed)), c.outcome);
    adapter->on_call = nullptr;
    const ProductionRun run = stored();
    EXPECT_EQ(run.phase, c.phase);
    EXPECT_EQ(run.recovery, c.recovery);
    EXPECT_EQ(run.revisions.size(), before.revisions.size() + (c.revision_kept ? 1 : 0));
    if (c.recovery == std::optional<std::string>("restored")) {
      EXPECT_EQ(run.revision, before.revision);
      EXPECT_EQ(run.result, before.result);
      EXPECT_EQ(run.project_fingerprint, before.project_fingerprint);
    }
  }
}

TEST_F(TextureFlows, TheWholePlanMustReachItsTarget) {
  texture_line();
  // Unity keeps the planned settings but measures one byte above the limit.
  TextureMemoryReport over = applied(1024);
  TextureInfo extra = editable("Assets/c.png", 2048, "ASTC_4x4", 2048);
  extra.editable = false;
  extra.id = "g:extra";
  extra.path = "Assets/c.png";
  over.textures.push_back(extra);
  over = report_of(TexturePlatform::android, over.textures);
  set_measurement(over, false);
  EXPECT_EQ(outcome_text(apply({"Assets/a.png"})),
            "texture_verification_failed: The complete reviewed texture plan did not reach its predicted target.");
  EXPECT_EQ(stored().recovery, "restored");
}

}  // namespace texture_memory_flows_test
}  // namespace telvo::orchestrator
