// The lighting and texture-memory checks and the restore of a version over the system's Kelm
// adapter and the fake Unity editor: a line whose avatar and outfit carry lilToon materials gets
// its outfit's brightness limits aligned (and a failed recheck puts the files back); a measured
// texture plan is applied through the editor's texture import; a version taken before a
// reassembly is restored.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orchestrator/kelm_checks/lighting_apply.hpp"
#include "orchestrator/kelm_checks/lighting_plan.hpp"
#include "orchestrator/kelm_checks/revision_restore.hpp"
#include "orchestrator/kelm_checks/texture_memory_apply.hpp"
#include "orchestrator/kelm_checks/texture_memory_facts.hpp"
#include "orchestrator/kelm_checks/texture_memory_plan.hpp"
// The fixture brings the task runtime; keep it after the product headers.
#include "kelm/unity_adapter/engine_fake_editor_fixture.hpp"

namespace telvo::kelm {
namespace checks_fake_editor_test {

using namespace engine_e2e;
// Ahead of the same names that other files of a unity batch keep in telvo::kelm.
using engine_e2e::add_asset;
using engine_e2e::guid;
using engine_e2e::read;
using engine_e2e::write;

constexpr const char* kBody = "Assets/Base/Body.mat";
constexpr const char* kDress = "Assets/Dress/Dress.mat";
constexpr const char* kScene = "Assets/TELVO/Production.unity";

// A lilToon material as Unity saves it, with its brightness limits.
std::string liltoon(const std::string& name, const std::string& min, const std::string& max) {
  return "%YAML 1.1\n%TAG !u! tag:unity3d.com,2011:\n--- !u!21 &2100000\nMaterial:\n  m_Name: " + name +
         "\n  m_SavedProperties:\n    m_Floats:\n    - _LightMaxLimit: " + max + "\n    - _LightMinLimit: " + min +
         "\n    - _lilToonVersion: 44\n";
}

// One measured android texture of the outfit, as the editor reports it.
std::string texture_fact(const std::string& path, std::uint32_t side, const std::string& format) {
  const std::uint64_t bytes = *o::estimate_texture_bytes(side, side, true, format, 1);
  return R"({"id":")" + path + R"(","path":")" + path + R"(","width":)" + std::to_string(side) +
         R"(,"height":)" + std::to_string(side) + R"(,"format":")" + format +
         R"(","mipmap":true,"faces":1,"estimatedBytes":)" + std::to_string(bytes) + R"(,"known":true,"maxSize":)" +
         std::to_string(side) + R"(,"editable":true,"reason":""})";
}

// The editor's textureMemory facts: nothing on pc, the given textures on android.
std::string texture_facts(const std::vector<std::string>& textures, std::uint64_t total) {
  std::string list;
  for (const std::string& t : textures) list += (list.empty() ? "" : ",") + t;
  const std::string rank(json::enum_name(o::rank_texture_memory_bytes(total, true)));
  return R"([{"platform":"pc","textures":[],"totalBytes":0,"complete":true,"rank":"excellent"},)"
         R"({"platform":"android","textures":[)" + list + R"(],"totalBytes":)" + std::to_string(total) +
         R"(,"complete":true,"rank":")" + rank + R"("}])";
}

class ChecksOnFakeEditor : public EngineWithFakeEditor {
 protected:
  Files avatar_package() const override {
    Files avatar = EngineWithFakeEditor::avatar_package();
    add_asset(avatar, guid('d'), kBody, liltoon("Body", "0.1", "1"));
    return avatar;
  }
  Files outfit_package() const override {
    Files outfit;
    add_asset(outfit, guid('b'), "Assets/Dress/Dress.prefab", "dress prefab");
    add_asset(outfit, guid('c'), kDress, liltoon("Dress", "0", "0.8"));
    add_asset(outfit, guid('e'), "Assets/Dress/Lace.png", "lace texture");
    add_asset(outfit, guid('f'), "Assets/Dress/Silk.png", "silk texture");
    return outfit;
  }
  // The material uses the editor reports for the assembled Avatar.
  std::string material_use() const {
    return std::string(R"({"materialUse":[{"owner":"avatar","renderer":"Base/Body","material":")") + kBody +
           R"("},{"owner":")" + outfit_source_ + R"(","renderer":"Dress/Skirt","material":")" + kDress + R"("}]})";
  }
  std::string text(const std::string& path) const { return read(project() / path); }
};

TEST_F(ChecksOnFakeEditor, LightingPlanAppliesToTheOutfitAndAFailedRecheckPutsItBack) {
  prepare();
  const std::string uses = material_use();
  scenario(R"({"kelm":{"kelm_assemble":{"data":)" + uses + R"(},"kelm_inspect":{"data":)" + uses + "}}}");
  assemble(dress_selection());

  auto plan = o::plan_lighting(*service, kLine);
  ASSERT_TRUE(plan.has_value()) << o::test::outcome_text(plan);
  const std::string digest = plan->get("planDigest")->as_string();
  plan->as_object().remove("planDigest");
  EXPECT_EQ(json::to_compact_string(*plan),
            std::string(R"({"schemaVersion":"0.1","runId":"line-1","skipped":[],"reference":{"min":"0.1","max":"1"},)") +
                R"("referenceReason":null,"entries":[{"material":"Assets/Dress/Dress.mat","sourceId":")" +
                outfit_source_ + R"(","current":{"min":"0","max":"0.8"},"proposed":{"min":"0.1","max":"1"}}]})");

  // The editor's recheck fails: the material and the line come back as they were.
  const o::ProductionRun assembled = stored(kLine);
  scenario(R"({"kelm":{"kelm_inspect":{"status":"failed","message":"Recheck broke.","data":)" + uses + "}}}");
  EXPECT_EQ(o::test::outcome_text(
                o::apply_lighting_plan(*service, kLine, digest, std::vector<std::string>{kDress}, task())),
            "bridge_failed: InvalidOperationException: Recheck broke.");
  const o::ProductionRun failed = stored(kLine);
  EXPECT_EQ(failed.phase, "failed");
  EXPECT_EQ(failed.recovery, std::optional<std::string>("restored"));
  EXPECT_EQ(step_keys_and_states(failed).back(), "inspect:failed");
  EXPECT_EQ(text(kDress), liltoon("Dress", "0", "0.8"));
  EXPECT_EQ(failed.revisions.size(), assembled.revisions.size());
  EXPECT_EQ(failed.snapshot_id, assembled.snapshot_id);

  // Checked again, the same plan applies and the editor keeps the new limits.
  scenario(R"({"kelm":{"kelm_inspect":{"data":)" + uses + "}}}");
  ASSERT_EQ(o::test::outcome_text(o::reinspect_run(*service, kLine, task())), "ok");
  auto again = o::plan_lighting(*service, kLine);
  ASSERT_TRUE(again.has_value()) << o::test::outcome_text(again);
  ASSERT_EQ(again->get("entries")->as_array().size(), 1U);
  ASSERT_EQ(o::test::outcome_text(o::apply_lighting_plan(*service, kLine, again->get("planDigest")->as_string(),
                                                         std::vector<std::string>{kDress}, task())),
            "ok");
  EXPECT_EQ(text(kDress), liltoon("Dress", "0.1", "1"));
  EXPECT_EQ(text(kBody), liltoon("Body", "0.1", "1"));
  const o::ProductionRun applied = stored(kLine);
  EXPECT_EQ(applied.phase, "succeeded");
  const std::vector<std::string> steps = step_keys_and_states(applied);
  EXPECT_EQ(std::vector<std::string>(steps.end() - 3, steps.end()),
            (std::vector<std::string>{"snapshot:succeeded", "lighting:succeeded", "inspect:succeeded"}));
  ASSERT_FALSE(applied.revisions.empty());
  EXPECT_EQ(applied.revisions.front().before, o::RevisionTrigger::lighting);
  // Nothing is left to align, and the hidden pending file is gone.
  auto after = o::plan_lighting(*service, kLine);
  ASSERT_TRUE(after.has_value()) << o::test::outcome_text(after);
  EXPECT_TRUE(after->get("entries")->as_array().empty());
  EXPECT_FALSE(fs::exists(project() / "Assets" / "Dress" / ".Dress.mat.pending"));
}

TEST_F(ChecksOnFakeEditor, TexturePlanIsAppliedThroughTheEditorsImport) {
  prepare();
  const std::string lace = "Assets/Dress/Lace.png";
  const std::string silk = "Assets/Dress/Silk.png";
  const auto bytes = [](std::uint32_t side, const char* format) {
    return *o::estimate_texture_bytes(side, side, true, format, 1);
  };
  // Two 4096 RGBA32 textures: far over the android limits.
  const std::string measured =
      texture_facts({texture_fact(lace, 4096, "RGBA32"), texture_fact(silk, 4096, "RGBA32")}, 2 * bytes(4096, "RGBA32"));
  scenario(R"({"kelm":{"kelm_assemble":{"data":{"textureMemory":)" + measured + "}}}}");
  assemble(dress_selection());

  auto plan = o::plan_texture_memory(*service, kLine, o::TexturePlatform::android, o::TextureRank::good);
  ASSERT_TRUE(plan.has_value()) << o::test::outcome_text(plan);
  const json::Value& entries = *plan->get("plan")->get("entries");
  ASSERT_FALSE(entries.as_array().empty()) << json::to_compact_string(*plan);
  EXPECT_TRUE(plan->get("plan")->get("reachesTarget")->as_bool()) << json::to_compact_string(*plan);
  std::vector<std::string> textures;
  std::vector<std::string> remeasured;
  for (const json::Value& entry : entries.as_array()) {
    const json::Value* proposed = entry.get("proposed");
    textures.push_back(proposed->get("path")->as_string());
    EXPECT_EQ(proposed->get("format")->as_string(), "ASTC_4x4");
  }
  // The editor's new measurement holds what the plan proposed.
  std::uint64_t total = 0;
  for (const std::string& path : {lace, silk}) {
    const json::Value* entry = nullptr;
    for (const json::Value& e : entries.as_array()) {
      if (e.get("proposed")->get("path")->as_string() == path) entry = &e;
    }
    ASSERT_NE(entry, nullptr) << path;
    const auto side = static_cast<std::uint32_t>(entry->get("proposed")->get("maxSize")->as_unsigned());
    remeasured.push_back(texture_fact(path, side, "ASTC_4x4"));
    total += bytes(side, "ASTC_4x4");
  }
  const std::string after = texture_facts(remeasured, total);
  scenario(R"({"kelm":{"kelm_texture_import":{"data":{"textureMemory":)" + after +
           R"(}},"kelm_inspect":{"data":{"textureMemory":)" + after + "}}}}");
  const o::ProductionRun before = stored(kLine);
  ASSERT_EQ(o::test::outcome_text(o::apply_texture_memory_plan(*service, kLine, o::TexturePlatform::android,
                                                               o::TextureRank::good,
                                                               plan->get("planDigest")->as_string(), textures, task())),
            "ok");
  const o::ProductionRun applied = stored(kLine);
  EXPECT_EQ(applied.phase, "succeeded");
  const std::vector<std::string> steps = step_keys_and_states(applied);
  EXPECT_EQ(std::vector<std::string>(steps.end() - 3, steps.end()),
            (std::vector<std::string>{"snapshot:succeeded", "texture_memory:succeeded", "inspect:succeeded"}));
  ASSERT_EQ(applied.revisions.size(), before.revisions.size() + 1);
  EXPECT_EQ(applied.revisions.front().before, o::RevisionTrigger::texture_memory);
  // The version keeps the settings from before the change.
  EXPECT_EQ(json::to_compact_string(applied.revisions.front().state.texture_memory),
            json::to_compact_string(o::texture_settings_snapshot(before)));
  // Reviewed again, the plan has nothing left to change; a stale review is refused.
  auto again = o::plan_texture_memory(*service, kLine, o::TexturePlatform::android, o::TextureRank::good);
  ASSERT_TRUE(again.has_value()) << o::test::outcome_text(again);
  EXPECT_TRUE(again->get("plan")->get("entries")->as_array().empty());
  EXPECT_EQ(o::test::outcome_text(o::apply_texture_memory_plan(*service, kLine, o::TexturePlatform::android,
                                                               o::TextureRank::good,
                                                               plan->get("planDigest")->as_string(), textures, task())),
            "plan_drift: Review the changed texture plan again.");
}

TEST_F(ChecksOnFakeEditor, VersionBeforeAReassemblyIsRestored) {
  prepare();
  const o::AssemblySelection first = dress_selection();
  assemble(first);
  const std::string first_scene = text(kScene);
  const o::ProductionRun assembled = stored(kLine);

  o::AssemblySelection second = first;
  second.outfits[0].toggle_name = "Dress Off";
  second.outfits[0].active = false;
  assemble(second);
  const o::ProductionRun reassembled = stored(kLine);
  ASSERT_NE(text(kScene), first_scene);
  ASSERT_GT(reassembled.revisions.size(), assembled.revisions.size());
  // The newest version holds the line as the first assembly left it.
  const o::ProductionRevision& version = reassembled.revisions.front();
  EXPECT_EQ(version.state.selection, std::optional<o::AssemblySelection>(first));

  auto review = o::plan_revision_restore(*service, kLine, version.id);
  ASSERT_TRUE(review.has_value()) << o::test::outcome_text(review);
  EXPECT_EQ(o::test::outcome_text(o::restore_revision(*service, kLine, version.id, std::string(64, '0'), task())),
            "plan_drift: The project or version record changed. Review the restore again.");
  ASSERT_EQ(o::test::outcome_text(
                o::restore_revision(*service, kLine, version.id, review->get("planDigest")->as_string(), task())),
            "ok");
  const o::ProductionRun restored = stored(kLine);
  EXPECT_EQ(restored.phase, "succeeded") << json::to_compact_string(*review);
  EXPECT_EQ(restored.selection, std::optional<o::AssemblySelection>(first));
  EXPECT_EQ(text(kScene), first_scene);  // the replay rebuilt the first assembly
  const json::Value* observed = restored.result.get("facts")->get("observedSelection");
  ASSERT_NE(observed, nullptr);
  EXPECT_EQ(observed->get("outfits")->as_array()[0].get("toggleName")->as_string(), "Dress");
  EXPECT_TRUE(observed->get("outfits")->as_array()[0].get("active")->as_bool());
  EXPECT_FALSE(system_adapter_->is_project_locked_by_unity(project()));
}

}  // namespace checks_fake_editor_test
}  // namespace telvo::kelm
