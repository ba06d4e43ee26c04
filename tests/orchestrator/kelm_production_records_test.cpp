#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/removal_records.hpp"
#include "support/not_utf8_path.hpp"
#include "support/record_reading.hpp"

namespace telvo::orchestrator {
namespace kelm_production_records_test {

using telvo::test::compact;

ProductionRun minimal_run() {
  ProductionRun run;
  run.schema_version = "0.1";
  run.created_at = "2026-12-14T04:20:22.123Z";
  run.revision = 3;
  run.run_id = "run-1";
  run.phase = "ready";
  run.task_id = "prod-1";
  run.editor = ProductionEditor{"/opt/unity/2022.3.22f1/Editor/Unity", "2022.3.22f1"};
  run.project_root = "/store/projects/run-1";
  run.project_fingerprint = "pf";
  run.unity_fingerprint = "uf";
  return run;
}

ProductionRun rich_run() {
  ProductionRun run = minimal_run();
  run.choices = {SourceChoice{"s1", SourceRole::avatar}, SourceChoice{"s2", SourceRole::auto_role}};
  run.sources = {PreparedSource{"s1", SourceRole::avatar, "Body", "Item", "ab", {"Assets/A.prefab"}}};
  PrefabCandidate candidate{"s1", "Assets/A.prefab", "A", true, true, false, false, {"Hips"},
                            std::nullopt, std::nullopt, "guid1", std::vector<std::string>{}, std::nullopt};
  candidate.footprint = CandidateFootprint{10, 2, 1, 1, 4096, true, 2048, false, 3, true};
  run.prefabs = {candidate};
  run.steps = {ProductionStep{"prepare", "Prepare", "done", "", "t0", std::nullopt}};
  OutfitSelection outfit{{BindingMode::attach_to_bone, "Head", "Hat", true, false, ""}, "s2", "Assets/O.prefab"};
  run.selection = AssemblySelection{"Assets/A.prefab", {outfit}};
  run.snapshot_id = "snap-1";
  run.snapshot_sources = SourceSnapshot{run.choices, run.sources};
  run.ft_pre_patch_snapshot = "ft-1";
  ProductionRevision revision;
  revision.id = "rev-1";
  revision.before = RevisionTrigger::texture_memory;
  revision.taken_at = "t1";
  revision.state.lighting = {MaterialLighting{"Assets/M.mat", "0.05", "1"}};
  revision.state.package_versions = {{"b", "2"}, {"a", "1"}};
  revision.summary = RevisionSummary{"Body", {"Hat"}, {"Body"}, 1, {}, true};
  revision.edited_in_unity = true;
  run.revisions = {revision};
  run.sdk_fixes_applied = {"fix-a"};
  run.applied_fits = {AppliedFit{"s2", std::nullopt, "fit", {}}};
  run.observed_at = "t2";
  run.recipe_id = "recipe-1";
  run.package_pins = {{"z.pkg", "1.0.0"}, {"a.pkg", "2.0.0"}};
  run.result = json::Value(json::Object());
  run.result.as_object().set("facts", json::Value(std::uint64_t{1}));
  run.editor_close = EditorCloseResult{"0.1", "run-1", "c1", "saved", true, true, true, "", ""};
  run.optimizer = OptimizerState{true, std::nullopt, std::nullopt};
  return run;
}

TEST(ProductionRunRecords, MinimalRunWritesTheTwentyFiveAlwaysKeys) {
  EXPECT_EQ(compact(minimal_run()),
            R"({"schemaVersion":"0.1","createdAt":"2026-12-14T04:20:22.123Z","completedAt":null,"revision":3,)"
            R"("runId":"run-1","phase":"ready","taskId":"prod-1","editor":{"path":"/opt/unity/2022.3.22f1/Editor/Unity",)"
            R"("version":"2022.3.22f1"},"projectRoot":"/store/projects/run-1","choices":[],"sources":[],"prefabs":[],)"
            R"("projectFingerprint":"pf","unityFingerprint":"uf","steps":[],"selection":null,"confirmedDigest":null,)"
            R"("snapshotId":null,"snapshotSelection":null,"recipeId":null,"packagePins":{},"recipeSourceHashes":{},)"
            R"("result":null,"error":null,"recovery":null})");
}

TEST(ProductionRunRecords, RichRunGoldenAndReadBack) {
  const ProductionRun run = rich_run();
  const std::string text = compact(run);
  EXPECT_EQ(text,
            R"({"schemaVersion":"0.1","createdAt":"2026-12-14T04:20:22.123Z","completedAt":null,"revision":3,)"
            R"("runId":"run-1","phase":"ready","taskId":"prod-1","editor":{"path":"/opt/unity/2022.3.22f1/Editor/Unity",)"
            R"("version":"2022.3.22f1"},"projectRoot":"/store/projects/run-1",)"
            R"("choices":[{"sourceId":"s1","role":"avatar"},{"sourceId":"s2","role":"auto"}],)"
            R"("sources":[{"sourceId":"s1","role":"avatar","name":"Body","itemName":"Item","sha256":"ab","assetPaths":["Assets/A.prefab"]}],)"
            R"("prefabs":[{"sourceId":"s1","path":"Assets/A.prefab","name":"A","isAvatar":true,"hasSkinnedMesh":true,)"
            R"("hasMergeArmature":false,"hasMissingScripts":false,"humanoidBones":["Hips"],"prefabGuid":"guid1",)"
            R"("objectPaths":[],"footprint":{"triangles":10,"materialSlots":2,"meshes":1,"skinnedMeshes":1,)"
            R"("textureBytes":4096,"textureComplete":true,"meshBytes":2048,"meshComplete":false,"physBones":3,"physBonesKnown":true}}],)"
            R"("projectFingerprint":"pf","unityFingerprint":"uf",)"
            R"("steps":[{"key":"prepare","name":"Prepare","state":"done","detail":"","startedAt":"t0","endedAt":null}],)"
            R"("selection":{"avatarPrefab":"Assets/A.prefab","outfits":[{"sourceId":"s2","prefabPath":"Assets/O.prefab",)"
            R"("mode":"attach_to_bone","bone":"Head","toggleName":"Hat","active":true,"saved":false}]},)"
            R"("confirmedDigest":null,"snapshotId":"snap-1","snapshotSelection":null,)"
            R"("snapshotSources":{"choices":[{"sourceId":"s1","role":"avatar"},{"sourceId":"s2","role":"auto"}],)"
            R"("sources":[{"sourceId":"s1","role":"avatar","name":"Body","itemName":"Item","sha256":"ab","assetPaths":["Assets/A.prefab"]}]},)"
            R"("ftPrePatchSnapshot":"ft-1","revisions":[{"id":"rev-1","before":"texture_memory","takenAt":"t1",)"
            R"("state":{"textureMemory":null,"faceTrackingManual":false,"choices":[],"sources":[],"selection":null,)"
            R"("lighting":[{"material":"Assets/M.mat","min":"0.05","max":"1"}],"sdkFixes":[],)"
            R"("packageVersions":{"a":"1","b":"2"},"fits":[],"optimizer":false},)"
            R"("summary":{"avatar":"Body","outfits":["Hat"],"sources":["Body"],"lightingMaterials":1,"sdkFixes":[],"optimizer":true},)"
            R"("editedInUnity":true}],"sdkFixesApplied":["fix-a"],)"
            R"("appliedFits":[{"sourceId":"s2","fitId":null,"name":"fit","objects":[]}],"observedAt":"t2",)"
            R"("recipeId":"recipe-1","packagePins":{"a.pkg":"2.0.0","z.pkg":"1.0.0"},"recipeSourceHashes":{},)"
            R"("result":{"facts":1},"error":null,"recovery":null,)"
            R"("editorClose":{"schemaVersion":"0.1","runId":"run-1","closeId":"c1","outcome":"saved","scenesSaved":true,)"
            R"("assetsSaved":true,"editorClosed":true,"reason":"","detail":""},"optimizer":{"enabled":true}})");
  auto back = json::from_text<ProductionRun>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, run);
}

TEST(ProductionRunRecords, ReadingPresence) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {"{}", "missing field `schemaVersion` at line 1 column 2"},
      {R"({"schemaVersion":"0.1","runId":"r","phase":"p","taskId":"t","editor":{"path":"","version":""},)"
       R"("projectRoot":"/p","choices":[],"sources":[],"prefabs":[],"projectFingerprint":"","unityFingerprint":"",)"
       R"("steps":[],"result":null,"Unknown":[[[1]]]})",
       nullptr},
      {R"({"schemaVersion":"0.1","runId":"r","phase":"p","taskId":"t","editor":{"path":"","version":""},)"
       R"("projectRoot":"/p","choices":[],"sources":[],"prefabs":[],"projectFingerprint":"","unityFingerprint":"",)"
       R"("steps":[]})",
       "missing field `result` at line 1 column 209"},
  };
  for (const Case& c : cases) {
    auto run = json::from_text<ProductionRun>(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(run.has_value()) << run.error().to_string();
      EXPECT_EQ(run->revision, 0u);
      EXPECT_TRUE(run->created_at.empty());
    } else {
      ASSERT_FALSE(run.has_value()) << c.text;
      EXPECT_EQ(run.error().to_string(), c.error);
    }
  }
}

TEST(ProductionRunRecords, OutfitSelectionLeavesOutSavedTrueAndEmptyGroup) {
  struct Case {
    bool saved;
    const char* group;
    const char* tail;
  };
  const Case cases[] = {
      {true, "", R"("active":false})"},
      {false, "", R"("active":false,"saved":false})"},
      {true, "hats", R"("active":false,"group":"hats"})"},
  };
  for (const Case& c : cases) {
    OutfitSelection o{{BindingMode::merge_armature, "", "", false, c.saved, c.group}, "s", "p"};
    const std::string text = compact(o);
    EXPECT_TRUE(text.ends_with(c.tail)) << text;
    auto back = json::from_text<OutfitSelection>(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, o);
  }
}

TEST(FitRecords, NonFiniteCoordinatesAreNullAndTheOthersStay) {
  FitVec3 v{1.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
  EXPECT_EQ(compact(v), R"({"x":1.5,"y":null,"z":null})");
  EXPECT_EQ(compact(FitQuat{0, 0, 0, 1}), R"({"x":0.0,"y":0.0,"z":0.0,"w":1.0})");
  auto refused = json::from_text<FitQuat>(R"({"x":0,"y":0,"z":0,"w":1,"v":2})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "unknown field `v`, expected one of `x`, `y`, `z`, `w`");
}

TEST(RemovalRecords, EveryKeyAlwaysWritten) {
  OutfitRemoval removal{"s2", "gid-avatar", {OutfitRemovalRoot{"outfit", "g1"}},
                        {OutfitRemovalObject{"g1", "Hat", "UnityEngine.GameObject", false}}, ""};
  EXPECT_EQ(compact(removal),
            R"({"sourceId":"s2","avatarGlobalObjectId":"gid-avatar","roots":[{"kind":"outfit","globalObjectId":"g1"}],)"
            R"("objects":[{"globalObjectId":"g1","path":"Hat","typeName":"UnityEngine.GameObject","manual":false}],)"
            R"("blockedReason":""})");
  EXPECT_EQ(compact(FaceTrackingPatch{"menu", "gid", true}),
            R"({"menuId":"menu","avatarGlobalObjectId":"gid","confirmTrustedCode":true})");
  EXPECT_EQ(compact(TextureImportChange{"Assets/T.png", TexturePlatform::android, 1024, "ASTC_6x6"}),
            R"({"path":"Assets/T.png","platform":"android","maxSize":1024,"format":"ASTC_6x6"})");
  EXPECT_EQ(compact(FitIdentity{"ab", "Assets/A.prefab", "A"}), R"({"sha256":"ab","prefabPath":"Assets/A.prefab","name":"A"})");
}

TEST(ProductionRunRecords, ProjectRootThatIsNotTextFailsTheWholeRun) {
  ProductionRun run = minimal_run();
  run.project_root = telvo::testing::path_not_utf8("/store/projects/");
  auto v = json::to_value(run);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message, "path contains invalid UTF-8 characters");
}

}  // namespace kelm_production_records_test
}  // namespace telvo::orchestrator
