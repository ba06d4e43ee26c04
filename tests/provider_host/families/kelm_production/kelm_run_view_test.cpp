#include <gtest/gtest.h>

#include <string>

#include "core/json_write.hpp"
#include "provider_host/families/kelm_production/kelm_router_lists.hpp"
#include "provider_host/families/kelm_production/kelm_run_view.hpp"
#include "provider_host/routing/route_module.hpp"
#include "support/not_utf8_path.hpp"

namespace telvo::provider_host {
namespace kelm_run_view_test {

using namespace orchestrator;

ProductionRun run_with_everything_hidden() {
  ProductionRun run;
  run.schema_version = "0.1";
  run.run_id = "run-1";
  run.phase = "ready";
  run.task_id = "prod-1";
  run.project_root = "/store/projects/run-1";
  run.sources = {PreparedSource{"s1", SourceRole::avatar, "Body", "Item", "ab", {"Assets/A.prefab"}}};
  run.snapshot_sources = SourceSnapshot{};
  run.snapshot_optimizer = OptimizerState{};
  run.applied_fits = {AppliedFit{"s1", {}, {}, {}}};
  run.observed_at = "t";
  ProductionRevision revision;
  revision.id = "rev-1";
  revision.taken_at = "t1";
  run.revisions = {revision};
  run.fit_changes = {GarmentFitChanges{"s1", {}, {"Hat"}}};
  run.optimizer = OptimizerState{true, "1.0", {}};
  return run;
}

TEST(KelmRunView, HiddenKeysGoAndTheLastKeysMoveIntoTheirPlaces) {
  auto view = build_run_view(run_with_everything_hidden());
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(json::to_compact_string(*view),
            R"({"schemaVersion":"0.1","createdAt":"","completedAt":null,"revision":0,"runId":"run-1","phase":"ready",)"
            R"("taskId":"prod-1","editor":{"path":"","version":""},"projectRoot":"/store/projects/run-1","choices":[],)"
            R"("sources":[{"sourceId":"s1","role":"avatar","name":"Body","itemName":"Item","sha256":"ab"}],"prefabs":[],)"
            R"("projectFingerprint":"","unityFingerprint":"","steps":[],"selection":null,"confirmedDigest":null,)"
            R"("snapshotId":null,"snapshotSelection":null,"optimizer":{"enabled":true,"packageVersion":"1.0"},)"
            R"("recovery":null,"revisions":[{"id":"rev-1","before":"materials","takenAt":"t1",)"
            R"("editedInUnity":false,"summary":{"avatar":null,"outfits":[],"sources":[],"lightingMaterials":0,"sdkFixes":[]}}],)"
            R"("fitChanges":[{"sourceId":"s1","moved":[],"missing":["Hat"]}],"error":null,"result":null,"recipeId":null,)"
            R"("packagePins":{},"recipeSourceHashes":{}})");
}

TEST(KelmRunView, NonTextProjectRootIsAnInvariantMessage) {
  ProductionRun run = run_with_everything_hidden();
  run.project_root = telvo::testing::path_not_utf8("/store/");
  auto view = build_run_view(run);
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error(), "run serialization");
}

TEST(KelmRouterLists, LaneEntriesFollowLaneOrderFirstEntryWins) {
  const std::vector<LaneEntry> entries = {{"t1", "r1", "kelm.production.open"},
                                          {"t2", "r2", "kelm.production.upload"},
                                          {"t1", "r9", "kelm.production.localTest"}};
  const auto listed = list_lane_entries({"t2", "t3", "t1"}, entries);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].task_id, "t2");
  EXPECT_EQ(listed[1].run_id, "r1");
  EXPECT_TRUE(list_lane_entries({"t9"}, entries).empty());
}

TEST(KelmRouterLists, AdmissionPrunesFinishedEntriesAndAppends) {
  std::vector<LaneEntry> entries = {{"t1", "r1", "a"}, {"t2", "r2", "b"}, {"t3", "r3", "c"}};
  TaskLaneSnapshot lane{{"t3"}, {"t1", "t4"}, 1};
  admit_lane_entry(entries, live_lane_task_ids(lane), LaneEntry{"t4", "r4", "kelm.production.close"});
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].task_id, "t1");
  EXPECT_EQ(entries[1].task_id, "t3");
  EXPECT_EQ(entries[2].task_id, "t4");
  auto value = json::to_value(entries[2]);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(json::to_compact_string(*value), R"({"taskId":"t4","runId":"r4","operation":"kelm.production.close"})");
}

TEST(KelmRouterLists, ParamsPairsAndSources) {
  core::AppErrorV1 error = core::app_error_with_param(core::AppErrorV1{}, "b", core::ParamValue("x"));
  error = core::app_error_with_param(std::move(error), "a", core::ParamValue(2));
  const auto pairs = route_error_of(error).params;
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].name, "a");
  EXPECT_EQ(pairs[1].name, "b");
  ProductionSource source{"s1", "w1", "Item", "Body", {"booth:1"}, {}};
  auto value = json::to_value(source);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(json::to_compact_string(*value),
            R"({"sourceId":"s1","itemId":"w1","itemName":"Item","name":"Body","productIds":["booth:1"]})");
}

}  // namespace kelm_run_view_test
}  // namespace telvo::provider_host

namespace telvo::provider_host {
namespace kelm_run_view_test {

TEST(KelmRouterLists, EntryObjects) {
  auto text = [](const auto& record) {
    auto v = json::to_value(record);
    EXPECT_TRUE(v.has_value());
    return v ? json::to_compact_string(*v) : std::string();
  };
  EXPECT_EQ(text(RunListEntry{"run-2", "ready", {"A", "B"}, false, {}}),
            R"({"runId":"run-2","phase":"ready","sourceNames":["A","B"]})");
  EXPECT_EQ(text(RunListEntry{"run-1", "failed", {}, true, "recipe-1"}),
            R"({"runId":"run-1","phase":"failed","sourceNames":[],"projectGone":true,"recipeId":"recipe-1"})");
  EXPECT_EQ(text(SavedFitEntry{"fit-1", "Snug", "c", "u", {"ga", "Assets/Hat.prefab", "Hat"}, {"av", "Assets/B.prefab", "B"}, 3}),
            R"({"fitId":"fit-1","name":"Snug","createdAt":"c","updatedAt":"u",)"
            R"("garment":{"sha256":"ga","prefabPath":"Assets/Hat.prefab","name":"Hat"},)"
            R"("avatar":{"sha256":"av","prefabPath":"Assets/B.prefab","name":"B"},"objectCount":3})");
  EXPECT_EQ(text(FitChangesEntry{"s2", {}, {"Hat/Brim"}, "d"}),
            R"({"sourceId":"s2","moved":[],"missing":["Hat/Brim"],"changesDigest":"d"})");
}

}  // namespace kelm_run_view_test
}  // namespace telvo::provider_host
