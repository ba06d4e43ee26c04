// The pure helpers of the engine: record conversions and text cleaning, version record helpers
// (ids, summaries, legacy versions, digests, restore deltas, footprint bounds), the list
// routines, and the assembly plan in both of its forms.
#include <gtest/gtest.h>

#include "core/json_codec.hpp"
#include "core/json_codec_path.hpp"
#include "core/json_write.hpp"
#include "core/time.hpp"
#include "kelm_engine_fixture.hpp"
#include "orchestrator/kelm_engine/assembly_plan.hpp"
#include "orchestrator/kelm_engine/run_helpers.hpp"
#include "orchestrator/kelm_engine/run_text.hpp"
#include "orchestrator/kelm_production/json_text_forms.hpp"
#include "orchestrator/kelm_engine/version_records.hpp"
#include "support/fake_clock.hpp"

namespace telvo::orchestrator {
namespace run_helpers_test {

using test::outcome_text;

PreparedSource source(std::string id, std::string name, std::string sha) {
  return PreparedSource{std::move(id), SourceRole::outfit, std::move(name), "Item", std::move(sha), {}};
}

OutfitSelection outfit(std::string source, std::string path) {
  OutfitSelection o;
  o.source_id = std::move(source);
  o.prefab_path = std::move(path);
  return o;
}

TEST(KelmRunText, ConversionsAndTexts) {
  const auto held = held_packages_from_sources(
      std::vector<PreparedSource>{source("a", "Packages\\Kit.unitypackage", "sha256:sha256:ab"), source("b", "x/y/Z.pkg", "cd")});
  EXPECT_EQ(held[0], (HeldPackage{"a", "Kit.unitypackage", "ab", {}}));
  EXPECT_EQ(held[1].package_name, "Z.pkg");
  PrefabCandidate avatar;
  avatar.source_id = "b";
  avatar.path = "Assets/B/Avatar.prefab";
  const AssemblySelection selection{"Assets/B/Avatar.prefab", {outfit("b", "Assets/B/Coat.prefab")}};
  EXPECT_EQ(json::to_compact_string(json::Value(summarize_run_sources(
                std::vector<PreparedSource>{source("a", "n", "h"), source("b", "n", "h")}, std::vector<PrefabCandidate>{avatar}, selection))),
            R"([{"sourceId":"a","name":"Item","role":"import_only"},{"sourceId":"b","name":"Item","role":"avatar"}])");
  EXPECT_EQ(keep_identifier_chars("a_b-c", 80), "ab-c");
  EXPECT_EQ(keep_identifier_chars("a_b-c", 2), "ab");
  EXPECT_EQ(keep_identifier_chars("abc", 0), "");
  EXPECT_EQ(strip_control_chars("a\r\nb\tc\xC2\x85\xC3\xA9", 200), "a\nbc\xC3\xA9");
  EXPECT_EQ(strip_control_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(json::to_compact_string(json::Value(fit_refs_from_applied_fits(std::vector<AppliedFit>{AppliedFit{"s", {}, "N", {}}}))),
            R"([{"sourceId":"s","fitId":null,"name":"N"}])");
  const std::vector<RecipeMaterial> materials = {{"m1", "p", "h", {}}, {"m2", "p", "h", {}}, {"m3", "p", "h", {}}};
  const std::vector<RecipeOutfit> outfits = {RecipeOutfit{{BindingMode::merge_armature, "", "", false, true, ""}, "m2", "x", {}}};
  EXPECT_EQ(build_recipe_source_choices(materials, {{"m1", "s1"}, {"m2", "s2"}, {"m3", "s3"}}, "m1", outfits),
            (std::vector<SourceChoice>{{"s1", SourceRole::avatar}, {"s2", SourceRole::outfit}, {"s3", SourceRole::dependency}}));
}

TEST(KelmRunHelpers, ListRoutines) {
  EXPECT_EQ(format_source_choice_keys(std::vector<SourceChoice>{{"abc", SourceRole::avatar}}), std::vector<std::string>{"abc:Avatar"});
  EXPECT_EQ(sorted_choice_keys(std::vector<SourceChoice>{{"b", SourceRole::outfit}, {"a", SourceRole::avatar}}),
            sorted_choice_keys(std::vector<SourceChoice>{{"a", SourceRole::avatar}, {"b", SourceRole::outfit}}));
  FitObject hat{"Hat", {}, {}, {}};
  const std::vector<AppliedFit> fits = {AppliedFit{"s", {}, {}, {hat}}, AppliedFit{"t", {}, {}, {}}, AppliedFit{"gone", {}, {}, {hat}}};
  const std::vector<PreparedSource> sources = {source("s", "n", "sha256:ab12"), source("t", "n", "cd")};
  EXPECT_EQ(recipe_fits_from_applied_fits(fits, sources), (std::vector<RecipeFit>{RecipeFit{"m-ab12", {hat}}}));
  EXPECT_EQ(collect_restore_entries(fits, sources), (std::vector<SavedFit>{SavedFit{"s", {hat}}, SavedFit{"t", {}}}));
  FitObject moved{"Hat", {1, 2, 3}, {}, {}};
  FitObject belt{"Belt", {}, {}, {}};
  EXPECT_EQ(collect_fit_change_entries(std::vector<FitObject>{hat, belt}, GarmentFitChanges{"s", {moved}, {"Belt"}}),
            std::vector<FitObject>{moved});
  EXPECT_TRUE(collect_fit_change_entries(std::vector<FitObject>{hat}, GarmentFitChanges{"s", {moved}, {"Hat"}}).empty());
  const FitIdentity garment{"g", "Assets/G.prefab", "G"};
  const FitIdentity avatar{"a", "Assets/A.prefab", "A"};
  StoredFit stored;
  stored.garment = garment;
  stored.avatar = avatar;
  EXPECT_TRUE(find_matching_entry(std::vector<StoredFit>{stored}, garment, avatar).has_value());
  EXPECT_FALSE(find_matching_entry(std::vector<StoredFit>{stored}, FitIdentity{"g", "Assets/G.prefab", "g"}, avatar));
  std::vector<OutfitRemoval> removals(2);
  removals[0].source_id = "a";
  removals[1].source_id = "b";
  removals[1].avatar_global_object_id = "first b";
  removals.push_back(removals[1]);
  removals[2].avatar_global_object_id = "second b";
  EXPECT_EQ(find_outfit_removal_entry(removals, "b")->avatar_global_object_id, "first b");
  EXPECT_FALSE(find_outfit_removal_entry(removals, "c"));
  const std::vector<int> records = {1, 2, 3};
  const auto newest = newest_release_records<int>(records, 10);
  ASSERT_EQ(newest.size(), 3u);
  EXPECT_EQ(*newest[0], 3);
  EXPECT_EQ(sanitize_text_list(std::vector<std::string>{"a\tb", "c", "d"}, 2), (std::vector<std::string>{"ab", "c"}));

  const std::vector<HeldPackage> packages = {HeldPackage{"s1", "Kit", "aa", {"42"}}, HeldPackage{"s2", "Kit", "bb", {}}};
  const RecipeMaterial without_product{"m", "Kit", "bb", std::nullopt};
  const RecipeMaterial with_product{"m", "Kit", "bb", "42"};
  const std::vector<RecipeMaterial> materials = {without_product, with_product};
  const HeldPackageIndex index(packages, materials);
  EXPECT_TRUE(index.of_product(without_product).empty());
  EXPECT_EQ(index.of_product(with_product), (std::vector<MaterialPackage>{{"s1", "Kit", "aa"}}));
  EXPECT_EQ(index.with_digest(without_product), (std::vector<MaterialPackage>{{"s2", "Kit", "bb"}}));
  // The list forms give what the index gives.
  EXPECT_TRUE(collect_material_choice_entries(packages, without_product).empty());
  EXPECT_EQ(collect_material_choice_entries(packages, with_product), index.of_product(with_product));
  EXPECT_EQ(collect_chosen_packages(packages, without_product), index.with_digest(without_product));
  const std::vector<MaterialPackage> listed = {{"s1", "Kit", "aa"}, {"s2", "Other", "bb"}};
  ASSERT_EQ(collect_material_choice_refs(listed, without_product).size(), 1u);
  EXPECT_EQ(collect_material_choice_refs(listed, without_product)[0]->source_id, "s1");
}

TEST(KelmRunHelpers, FaceTrackingMenuLookUp) {
  PreparedSource avatar = source("s1", "Base", "aa");
  avatar.asset_paths = {"Assets/Base/FT/Menu.cs", "Assets/Base/Base.prefab"};
  const std::vector<PreparedSource> sources = {avatar, source("s2", "Other", "bb")};
  const FaceTrackingMenu found{"m1", "s1", "Assets/Base/FT/Menu.cs", "Tools/FT/Setup"};
  const struct {
    const char* name;
    std::vector<FaceTrackingMenu> menus;
    std::optional<FaceTrackingMenu> expected;
  } rows[] = {
      {"found", {found}, found},
      {"another id", {{"m2", "s1", "Assets/Base/FT/Menu.cs", "x"}}, std::nullopt},
      {"a source that is not prepared", {{"m1", "s9", "Assets/Base/FT/Menu.cs", "x"}}, std::nullopt},
      {"a script the source does not hold", {{"m1", "s2", "Assets/Base/FT/Menu.cs", "x"}}, std::nullopt},
      {"the first usable one", {{"m1", "s2", "Assets/Base/FT/Menu.cs", "x"}, found, {"m1", "s1", "Assets/Base/FT/Menu.cs", "y"}},
       found},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(find_face_tracking_menu(row.menus, "m1", sources), row.expected);
  }
}

TEST(KelmRunHelpers, DependencyQueryMatchesLoweredNamesAndTheKind) {
  // The fields the look-up reads, as the library's observation record carries them.
  struct Observation {
    std::string dep_kind;
    std::string dep_name;
  };
  const std::vector<Observation> observations = {
      {"shader", "LilToon"}, {"tool_package", "liltoon"}, {"shader", "Poiyomi"}, {"shader", "lilToon "}};
  auto names = [](const std::vector<const Observation*>& refs) {
    std::vector<std::string> out;
    for (const Observation* ref : refs) out.push_back(ref->dep_kind + "/" + ref->dep_name);
    return out;
  };
  EXPECT_EQ(names(collect_dependency_query_refs<Observation>(observations, "liltoon", std::nullopt)),
            (std::vector<std::string>{"shader/LilToon", "tool_package/liltoon"}));
  EXPECT_EQ(names(collect_dependency_query_refs<Observation>(observations, "liltoon", "shader")),
            (std::vector<std::string>{"shader/LilToon"}));
  EXPECT_TRUE(collect_dependency_query_refs<Observation>(observations, "LilToon", std::nullopt).empty());
}

class KelmVersionRecords : public ::testing::Test {
 protected:
  ProductionRun run;
};

TEST_F(KelmVersionRecords, IdsSummariesAndLegacyVersions) {
  telvo::testing::FakeClock clock("2026-03-01T10:00:00.000Z");
  const std::string id = new_revision_id(run, clock);
  EXPECT_EQ(id, "rev-" + core::to_decimal(core::unix_nanos(clock.now())));
  run.revisions.resize(2);
  run.revisions[0].id = id;
  run.revisions[1].id = id + "_";
  EXPECT_EQ(new_revision_id(run, clock), id + "__");

  RevisionState state;
  // An outfit without a candidate is named by its file without ".prefab" endings; one with a
  // candidate by the candidate's name.
  state.selection = AssemblySelection{"Assets/A/Kit Avatar.prefab",
                                      {outfit("o", "Assets/O/Dress.prefab.prefab"), outfit("b", "Assets/B/Coat.prefab")}};
  state.lighting = {MaterialLighting{"m", "0", "1"}};
  run.sources = {source("a", "n", "h")};
  PrefabCandidate named;
  named.path = "Assets/B/Coat.prefab";
  named.name = "Winter Coat";
  run.prefabs = {named};
  RevisionSummary summary = build_revision_summary(run, state);
  EXPECT_EQ(summary.avatar, "Kit Avatar");
  EXPECT_EQ(summary.outfits, (std::vector<std::string>{"Dress", "Winter Coat"}));
  EXPECT_EQ(summary.sources, std::vector<std::string>{"Item"});
  EXPECT_EQ(summary.lighting_materials, 1u);
  run.result = test::parse_json(R"({"facts":{"avatarName":"Named"}})");
  EXPECT_EQ(build_revision_summary(run, state).avatar, "Named");
  EXPECT_FALSE(build_revision_summary(run, RevisionState{}).avatar.has_value());

  run.revisions.clear();
  EXPECT_FALSE(build_legacy_revision(run).has_value());
  run.snapshot_id = "snap";
  run.created_at = "2025-01-01T00:00:00.000Z";
  run.snapshot_sources = SourceSnapshot{{{"a", SourceRole::avatar}}, {source("a", "Kit", "h")}};
  auto legacy = build_legacy_revision(run);
  ASSERT_TRUE(legacy.has_value());
  EXPECT_EQ(legacy->id, "rev-legacy-snap");
  EXPECT_EQ(legacy->state.sources, (std::vector<RevisionSource>{{"a", SourceRole::outfit, "Kit", "h"}}));
  EXPECT_EQ(legacy->taken_at, "2025-01-01T00:00:00.000Z");
}

// The plan digest covers the digest of the state's whole compact text, whatever the size and
// shape of its texture snapshot (written in slices, never as one text).
TEST_F(KelmVersionRecords, PlanDigestCoversTheStatesCompactText) {
  auto expected = [&](const ProductionRevision& version) {
    const std::string state = json::to_compact_string(json::to_value(version.state).value());
    json::Object document;
    document.insert("operation", json::Value("restore_revision"));
    document.insert("runId", json::Value(run.run_id));
    document.insert("revision", json::Value(run.revision));
    document.insert("projectRoot", json::to_value(run.project_root).value());
    document.insert("currentFingerprint", json::Value("fp"));
    document.insert("revisionId", json::Value(version.id));
    document.insert("state", json::Value(hex_lower(sha256_digest_bytes(state))));
    return hex_lower(sha256_digest_bytes(json::to_compact_string(json::Value(std::move(document)))));
  };
  json::Object large;
  for (int i = 0; i < 2000; ++i) {
    large.insert("\"android\":Assets/T\t" + std::to_string(i) + ".png",
                 test::parse_json(R"({"width":2048,"format":"ASTC_4x4","mipmap":true,"scale":[1.5,-0.0,null]})"));
  }
  const json::Value snapshots[] = {json::Value(), json::Value(json::Object()), json::Value(json::Array()),
                                   json::Value(std::move(large)), test::parse_json(R"([{"a":1},"b\u0001",[]])"),
                                   json::Value("text")};
  ProductionRevision version;
  version.id = "rev-7";
  version.state.face_tracking_manual = true;
  version.state.choices = {{"a", SourceRole::avatar}};
  version.state.lighting = {MaterialLighting{"m", "0", "1"}};
  version.state.sdk_fixes = {"fix"};
  version.state.package_versions = {{"com.example", "1.0.0"}};
  version.state.optimizer = true;
  for (const json::Value& snapshot : snapshots) {
    version.state.texture_memory = snapshot;
    auto digest = digest_revision_plan(run, version, "fp");
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, expected(version)) << json::to_compact_string(snapshot).substr(0, 80);
  }
}

TEST_F(KelmVersionRecords, DigestsAndRestoreDeltas) {
  ProductionRevision version;
  version.id = "rev-1";
  version.state.lighting = {MaterialLighting{"m", "0", "1"}};
  auto first = digest_revision_plan(run, version, "fp");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size(), 64u);
  version.state.lighting[0].max = "0.9";
  EXPECT_NE(*digest_revision_plan(run, version, "fp"), *first);
  EXPECT_NE(*digest_revision_plan(run, version, "fp2"), *digest_revision_plan(run, version, "fp"));

  // No recorded choices never count as changed; the same choices in another order are no change.
  run.choices = {{"a", SourceRole::avatar}, {"b", SourceRole::outfit}};
  EXPECT_FALSE(compute_revision_restore_delta(run, version).choices_changed);
  version.state.choices = {{"b", SourceRole::outfit}, {"a", SourceRole::avatar}};
  EXPECT_FALSE(compute_revision_restore_delta(run, version).choices_changed);
  version.state.choices[0].role = SourceRole::dependency;
  EXPECT_TRUE(compute_revision_restore_delta(run, version).choices_changed);
  version.state.choices.clear();

  // A version whose selection has no outfit: no selection change, optimizer target off.
  version.state.selection = AssemblySelection{"Assets/A.prefab", {}};
  run.optimizer = OptimizerState{true, {}, {}};
  RevisionRestoreDelta delta = compute_revision_restore_delta(run, version);
  EXPECT_FALSE(delta.selection_changed);
  EXPECT_FALSE(delta.observed_conflict);
  EXPECT_EQ(delta.optimizer_change, OptimizerChange::TurnOff);
  run.optimizer.reset();
  EXPECT_EQ(compute_revision_restore_delta(run, version).optimizer_change, OptimizerChange::Keep);
  run.result = test::parse_json(R"({"facts":{"observedSelection":{"avatarPrefab":"Assets/A.prefab","outfits":[{"sourceId":"o","prefabPath":"p","mode":"merge_armature","bone":"","toggleName":"","active":true}]}}})");
  run.optimizer = OptimizerState{true, {}, {}};
  delta = compute_revision_restore_delta(run, version);
  EXPECT_TRUE(delta.observed_conflict);
  EXPECT_EQ(delta.optimizer_change, OptimizerChange::Keep);
  version.state.sdk_fixes = {"A", "B"};
  run.sdk_fixes_applied = {"B"};
  EXPECT_EQ(compute_revision_restore_delta(run, version).sdk_fixes_to_replay, std::vector<std::string>{"A"});
}

TEST_F(KelmVersionRecords, FootprintBounds) {
  const auto with = [](auto change) {
    PrefabCandidate c;
    c.footprint = CandidateFootprint{};
    c.footprint->meshes = 2;
    c.footprint->skinned_meshes = 2;
    c.footprint->triangles = 500'000'000;
    change(*c.footprint);
    return std::vector<PrefabCandidate>{PrefabCandidate{}, c};
  };
  const std::string broken = "receipt_invalid: Footprint evidence exceeds its contract.";
  EXPECT_EQ(outcome_text(validate_footprint_evidence(with([](CandidateFootprint&) {}))), "ok");
  EXPECT_EQ(outcome_text(validate_footprint_evidence(with([](CandidateFootprint& f) { f.triangles += 1; }))), broken);
  EXPECT_EQ(outcome_text(validate_footprint_evidence(with([](CandidateFootprint& f) { f.skinned_meshes = 3; }))), broken);
  EXPECT_EQ(outcome_text(validate_footprint_evidence(with([](CandidateFootprint& f) { f.texture_bytes = (1ull << 40) + 1; }))), broken);
  EXPECT_EQ(outcome_text(validate_footprint_evidence(std::vector<PrefabCandidate>{})), "ok");
}

class KelmAssemblyPlan : public test::KelmEngineFixture {};

TEST_F(KelmAssemblyPlan, FullAndReducedForms) {
  prepare_line();
  AssemblySelection selection = default_selection();
  selection.outfits[0].toggle_name = "   ";
  auto plan = build_assembly_plan(*service, kRunId, selection);
  ASSERT_TRUE(plan.has_value()) << plan.error().code;
  std::vector<std::string> keys;
  for (const auto& m : plan->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "runId", "planDigest", "inputs", "selection", "editor",
                                            "projectRoot", "canAssemble", "rebuild", "preserveOriginals",
                                            "officialSdkChecks", "adjustments", "fits", "parameterBudget",
                                            "prediction", "materials", "materialChoices", "recipeDifferences"}));
  AssemblySelection cleaned = default_selection();
  cleaned.outfits[0].toggle_name.clear();
  EXPECT_EQ(plan->get("planDigest")->as_string(), plan_digest(cleaned));
  EXPECT_EQ(plan->get("selection")->get("outfits")->as_array()[0].get("toggleName")->as_string(), "");
  EXPECT_FALSE(plan->get("rebuild")->as_bool());
  EXPECT_TRUE(plan->get("adjustments")->is_null());
  EXPECT_EQ(plan->get("parameterBudget")->get("state")->as_string(), "unknown");
  EXPECT_EQ(json::to_compact_string(*plan->get("inputs")),
            R"([{"sourceId":"s-avatar","name":"Item s-avatar","role":"avatar"},{"sourceId":"s-outfit","name":"Item s-outfit","role":"outfit"}])");

  ProductionRun run = stored();
  run.recipe_adjustments = RecipeAdjustments{{}, {"Fix"}, {}, false};
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  EXPECT_EQ(json::to_compact_string(*build_assembly_plan(*service, kRunId, selection)->get("adjustments")),
            R"({"lighting":[],"sdkFixes":["Fix"]})");
  run.recipe_differences = {RecipeDifference{RecipeDifferenceKind::prefab_missing, "m", "b", {}, {}, {}, 0}};
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  AssemblySelection invalid{"Assets/none.prefab", {}};
  plan = build_assembly_plan(*service, kRunId, invalid);
  ASSERT_TRUE(plan.has_value());
  keys.clear();
  for (const auto& m : plan->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "runId", "planDigest", "selection", "inputs", "materials",
                                            "materialChoices", "recipeDifferences", "canAssemble", "preserveOriginals",
                                            "officialSdkChecks", "editor", "projectRoot"}));
  EXPECT_FALSE(plan->get("canAssemble")->as_bool());
  EXPECT_TRUE(plan->get("inputs")->as_array().empty());
}

}  // namespace run_helpers_test
}  // namespace telvo::orchestrator
