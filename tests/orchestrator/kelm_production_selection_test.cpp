#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/plan_digests.hpp"
#include "orchestrator/kelm_production/selection_validation.hpp"
#include "orchestrator/kelm_production/switch_groups.hpp"

namespace telvo::orchestrator {
namespace kelm_production_selection_test {

std::string failure(const Result<void, core::AppErrorV1>& result) {
  if (result) return "ok";
  return result.error().code.substr(std::string("telvo.kelm_production.").size()) + ": " +
         kelm_error_detail(result.error());
}

OutfitSelection outfit(std::string source, std::string prefab, std::string toggle = "", bool active = false,
                       std::string group = "") {
  return OutfitSelection{{BindingMode::merge_armature, "", std::move(toggle), active, true, std::move(group)},
                         std::move(source), std::move(prefab)};
}

TEST(KelmSwitchGroups, FirstFailingOutfitDecides) {
  struct Case {
    std::string name;
    std::vector<OutfitSelection> outfits;
    std::string expected;
  };
  const std::string group33(33, 'a');
  const Case cases[] = {
      {"one on", {outfit("a", "p", "Hat", true, "hats"), outfit("b", "p", "Cap", false, "hats")}, "ok"},
      {"two on", {outfit("a", "p", "Hat", true, "hats"), outfit("b", "p", "Cap", true, "hats")},
       "menu_invalid: At most one switch of a group can be on by default."},
      {"case differs", {outfit("a", "p", "Hat", true, "hats"), outfit("b", "p", "Cap", true, "Hats")}, "ok"},
      {"32 letters", {outfit("a", "p", "Hat", true, std::string(32, 'a'))}, "ok"},
      {"33 letters", {outfit("a", "p", "Hat", true, group33)},
       "menu_invalid: A switch group name is 1-32 letters, digits, '_' or '-'."},
      {"blank", {outfit("a", "p", "Hat", true, "my hats")},
       "menu_invalid: A switch group name is 1-32 letters, digits, '_' or '-'."},
      {"accent", {outfit("a", "p", "Hat", true, "h\xc3\xa4ts")},
       "menu_invalid: A switch group name is 1-32 letters, digits, '_' or '-'."},
      {"no switch", {outfit("a", "p", "   ", false, "hats")},
       "menu_invalid: Only an outfit with a switch can join a switch group."},
      {"no switch, ideographic space", {outfit("a", "p", "\xe3\x80\x80", false, "hats")},
       "menu_invalid: Only an outfit with a switch can join a switch group."},
      {"no group no switch", {outfit("a", "p", "", true, "")}, "ok"},
      {"bad name before two on",
       {outfit("a", "p", "Hat", true, "bad name"), outfit("b", "p", "Hat", true, "h"), outfit("c", "p", "Hat", true, "h")},
       "menu_invalid: A switch group name is 1-32 letters, digits, '_' or '-'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure(validate_selection_switch_groups(c.outfits)), c.expected);
    std::vector<RecipeOutfit> recipe;
    for (const auto& o : c.outfits) {
      recipe.push_back(RecipeOutfit{o, "m", o.prefab_path, std::nullopt});
    }
    EXPECT_EQ(failure(validate_recipe_switch_groups(recipe)), c.expected);
  }
}

TEST(KelmSwitchGroups, VerificationErrorsAndLookups) {
  EXPECT_EQ(require_recipe_result_verified(json::ReadError::plain("x")).code,
            "telvo.kelm_production.recipe_result_unverified");
  const core::AppErrorV1 inspected = require_current_avatar_inspected();
  EXPECT_EQ(inspected.code, "telvo.kelm_production.inspect_required");
  EXPECT_EQ(kelm_error_detail(inspected),
            "The restore's assembly step failed: Reinspect the current Avatar identity before editing.");

  const std::vector<OutfitSelection> some = {outfit("a", "p")};
  EXPECT_TRUE(all_outfits_listed({}, {}));
  EXPECT_FALSE(all_outfits_listed(some, {}));
  OutfitSelection unsaved = some[0];
  unsaved.saved = false;
  EXPECT_FALSE(all_outfits_listed(some, std::vector{unsaved}));
  EXPECT_TRUE(any_entry_named(some, "a"));
  EXPECT_FALSE(any_entry_named(some, "A"));

  const std::vector<TextureInfo> textures = {
      TextureInfo{"g:1", "Assets/T.png", 512, 512, "DXT5", true, 1, 349528, true, 512, true, ""},
      TextureInfo{"g:2", "Assets/U.png", 512, 512, "DXT5", true, 1, 349528, false, 512, false, ""}};
  EXPECT_TRUE(texture_change_reported(textures, "Assets/T.png", "DXT5", 512, 349528));
  EXPECT_FALSE(texture_change_reported(textures, "Assets/T.png", "DXT1", 512, 349528));
  EXPECT_FALSE(texture_change_reported(textures, "Assets/T.png", "DXT5", 1024, 349528));
  EXPECT_FALSE(texture_change_reported(textures, "Assets/T.png", "DXT5", 512, 1));
  EXPECT_FALSE(texture_change_reported(textures, "Assets/U.png", "DXT5", 512, 349528));  // not known

  const std::vector<GarmentFitChanges> fits = {{"a", {}, {"x"}}, {"a", {}, {}}};
  EXPECT_EQ(find_fit_item_by_name(fits, "a"), &fits[0]);
  EXPECT_EQ(find_fit_item_by_name(fits, "b"), nullptr);
}

TEST(KelmSwitchGroups, CarryingASelectionOverToNewSources) {
  const std::vector<PreparedSource> prepared = {{"s1", SourceRole::avatar, "", "", "", {}},
                                                {"s2", SourceRole::outfit, "", "", "", {}}};
  std::vector<PrefabCandidate> candidates(2);
  candidates[0].path = "Assets/Avatar.prefab";
  candidates[0].is_avatar = true;
  candidates[1].path = "Assets/NotAvatar.prefab";
  AssemblySelection kept = carry_selection_to_sources(
      prepared, candidates, {"Assets/Avatar.prefab", {outfit("gone", "p"), outfit("s2", "q"), outfit("s9", "r")}});
  EXPECT_EQ(kept, (AssemblySelection{"Assets/Avatar.prefab", {outfit("s2", "q")}}));
  AssemblySelection emptied =
      carry_selection_to_sources(prepared, candidates, {"Assets/NotAvatar.prefab", {outfit("gone", "p")}});
  EXPECT_EQ(emptied, AssemblySelection{});
  EXPECT_FALSE(keep_carried_selection(emptied));
  EXPECT_TRUE(keep_carried_selection(kept));
  EXPECT_EQ(carry_selection_to_sources(prepared, {}, kept).avatar_prefab, "");
}

// A ready run: avatar source "av" with the Avatar prefab, outfit sources "o1" and "o2", a
// dependency "dep" that also holds an Avatar-looking prefab.
ProductionRun selection_run() {
  ProductionRun run;
  run.run_id = "run-1";
  run.phase = "ready";
  run.sources = {{"av", SourceRole::avatar, "", "", "", {}},
                 {"o1", SourceRole::outfit, "", "", "", {}},
                 {"o2", SourceRole::outfit, "", "", "", {}},
                 {"dep", SourceRole::dependency, "", "", "", {}}};
  const auto candidate = [](std::string source, std::string path, bool avatar, bool skinned, bool merge) {
    PrefabCandidate c;
    c.source_id = std::move(source);
    c.path = std::move(path);
    c.is_avatar = avatar;
    c.has_skinned_mesh = skinned;
    c.has_merge_armature = merge;
    return c;
  };
  run.prefabs = {candidate("av", "Assets/Avatar.prefab", true, true, false),
                 candidate("dep", "Assets/Dep.prefab", true, true, false),
                 candidate("o1", "Assets/Shirt.prefab", false, true, false),
                 candidate("o1", "Assets/Hat.prefab", false, false, false),
                 candidate("o2", "Assets/Skirt.prefab", false, false, true),
                 candidate("o2", "Assets/AvatarLike.prefab", true, true, false)};
  run.prefabs[0].humanoid_bones = {"Hips", "Head"};
  run.result = json::Value(json::Object{});
  return run;
}

AssemblySelection both_outfits() {
  return {"Assets/Avatar.prefab", {outfit("o1", "Assets/Shirt.prefab", "Shirt"), outfit("o2", "Assets/Skirt.prefab")}};
}

TEST(KelmSelectionValidation, Sources) {
  const auto choices = [](std::initializer_list<std::pair<const char*, SourceRole>> list) {
    std::vector<SourceChoice> out;
    for (const auto& [id, role] : list) out.push_back({id, role});
    return out;
  };
  using enum SourceRole;
  const std::string roles = "sources_invalid: Select one Avatar package and at least one outfit package.";
  const std::string identity = "sources_invalid: Duplicate or empty source identity.";
  std::vector<SourceChoice> many(65, SourceChoice{"x", auto_role});
  for (std::size_t i = 0; i < many.size(); ++i) many[i].source_id = "s" + std::to_string(i);
  std::vector<SourceChoice> sixty_four(many.begin(), many.begin() + 64);
  const std::pair<std::vector<SourceChoice>, std::string> cases[] = {
      {choices({{"a", auto_role}}), "ok"},
      {choices({{"a", avatar}, {"b", dependency}}), roles},
      {choices({{"a", avatar}, {"b", outfit}}), "ok"},
      {choices({{"a", avatar}, {"b", avatar}, {"c", auto_role}}), roles},
      {choices({{"a", outfit}, {"b", auto_role}}), "ok"},
      {choices({{"a", outfit}}), roles},
      {{}, roles},
      {many, roles},
      {sixty_four, "ok"},
      {choices({{"", avatar}, {"b", outfit}}), identity},
      {choices({{"a", avatar}, {"a", outfit}}), identity},
  };
  for (const auto& [list, expected] : cases) {
    SCOPED_TRACE(list.size());
    EXPECT_EQ(failure(validate_production_sources(list)), expected);
  }
}

TEST(KelmSelectionValidation, AssemblySelectionRules) {
  struct Case {
    std::string name;
    std::function<void(ProductionRun&, AssemblySelection&)> change;
    bool avatar_changed;
    std::string expected;
  };
  const auto label = [](std::string text) {
    return [text](ProductionRun&, AssemblySelection& s) { s.outfits[0].toggle_name = text; };
  };
  const std::string labels = "menu_invalid: Switch labels must be short, single-line text.";
  const std::string bone = "binding_invalid: Bone attachment needs a static accessory and an observed humanoid bone.";
  std::string eighty_letters;
  for (int i = 0; i < 80; ++i) eighty_letters += "\xc3\xa9";
  const Case cases[] = {
      {"valid", [](auto&, auto&) {}, true, "ok"},
      {"assembling", [](ProductionRun& r, auto&) { r.phase = "assembling"; }, false,
       "inspect_required: Reinspect before planning or assembly."},
      {"preparing", [](ProductionRun& r, auto&) { r.phase = "preparing"; }, false,
       "inspect_required: Reinspect before planning or assembly."},
      {"succeeded", [](ProductionRun& r, auto&) { r.phase = "succeeded"; }, false, "ok"},
      {"avatar of dependency", [](auto&, AssemblySelection& s) { s.avatar_prefab = "Assets/Dep.prefab"; }, false,
       "avatar_invalid: Select an observed Avatar prefab from the Avatar input."},
      {"avatar not avatar", [](auto&, AssemblySelection& s) { s.avatar_prefab = "Assets/Shirt.prefab"; }, false,
       "avatar_invalid: Select an observed Avatar prefab from the Avatar input."},
      {"avatar missing scripts", [](ProductionRun& r, auto&) { r.prefabs[0].has_missing_scripts = true; }, false,
       "missing_scripts: The Avatar has missing scripts. Supply its actual dependencies."},
      {"no outfits", [](auto&, AssemblySelection& s) { s.outfits.clear(); }, false,
       "outfits_invalid: Select the outfit prefabs."},
      {"two from one source", [](auto&, AssemblySelection& s) { s.outfits[1] = outfit("o1", "Assets/Hat.prefab"); },
       false, "outfits_invalid: Each selected outfit input needs exactly one explicit prefab."},
      {"dependency outfit", [](auto&, AssemblySelection& s) { s.outfits[1] = outfit("dep", "Assets/Dep.prefab"); },
       false, "outfits_invalid: Each selected outfit input needs exactly one explicit prefab."},
      {"avatar-like outfit", [](auto&, AssemblySelection& s) { s.outfits[1].prefab_path = "Assets/AvatarLike.prefab"; },
       false, "outfit_invalid: The outfit prefab is not an observed candidate for this source."},
      {"outfit missing scripts", [](ProductionRun& r, auto&) { r.prefabs[2].has_missing_scripts = true; }, false,
       "missing_scripts: An outfit has missing scripts. Supply its dependencies."},
      {"80 characters", label(std::string(80, 'x')), false, "ok"},
      {"81 characters", label(std::string(81, 'x')), false, labels},
      {"80 non-ASCII letters", label(eighty_letters), false, "ok"},
      {"line feed", label("a\nb"), false, labels},
      {"tab", label("a\tb"), false, labels},
      {"U+0085", label("a\xc2\x85"), false, labels},
      {"U+007F", label("a\x7f"), false, labels},
      {"attach to bone", [](auto&, AssemblySelection& s) {
         s.outfits[0] = outfit("o1", "Assets/Hat.prefab");
         s.outfits[0].mode = BindingMode::attach_to_bone;
         s.outfits[0].bone = "Head";
       }, false, "ok"},
      {"attach to empty bone", [](auto&, AssemblySelection& s) {
         s.outfits[0] = outfit("o1", "Assets/Hat.prefab");
         s.outfits[0].mode = BindingMode::attach_to_bone;
       }, false, bone},
      {"attach to unobserved bone", [](auto&, AssemblySelection& s) {
         s.outfits[0] = outfit("o1", "Assets/Hat.prefab");
         s.outfits[0].mode = BindingMode::attach_to_bone;
         s.outfits[0].bone = "Tail";
       }, false, bone},
      {"attach skinned", [](auto&, AssemblySelection& s) {
         s.outfits[0].mode = BindingMode::attach_to_bone;
         s.outfits[0].bone = "Head";
       }, false, bone},
      {"merge a static accessory", [](auto&, AssemblySelection& s) { s.outfits[0] = outfit("o1", "Assets/Hat.prefab"); },
       false, "binding_invalid: A static accessory needs an explicit bone target."},
      {"switch groups", [](auto&, AssemblySelection& s) {
         s.outfits[0].group = "g";
         s.outfits[0].active = true;
         s.outfits[1].group = "g";
         s.outfits[1].toggle_name = "Skirt";
         s.outfits[1].active = true;
       }, false, "menu_invalid: At most one switch of a group can be on by default."},
      {"new avatar leaves a source out", [](auto&, AssemblySelection& s) { s.outfits.pop_back(); }, true,
       "outfits_invalid: Some selected outfit inputs have no confirmed prefab."},
      {"same avatar leaves a source out", [](auto&, AssemblySelection& s) { s.outfits.pop_back(); }, false, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductionRun run = selection_run();
    AssemblySelection selection = both_outfits();
    c.change(run, selection);
    EXPECT_EQ(failure(validate_assembly_selection(run, selection, c.avatar_changed)), c.expected);
  }
}

void set_observed(ProductionRun& run, std::string_view json_text) {
  auto observed = json::parse_json_value_text(json_text);
  ASSERT_TRUE(observed.has_value());
  json::Object facts;
  facts.insert("observedSelection", std::move(*observed));
  run.result.as_object().set("facts", json::Value(std::move(facts)));
}

constexpr std::string_view kObserved =
    R"({"avatarPrefab":"Assets/Avatar.prefab","outfits":[{"sourceId":"o1","prefabPath":"Assets/Shirt.prefab","mode":"merge_armature","bone":"","toggleName":"Shirt","active":false}]})";

TEST(KelmSelectionValidation, AgainstTheObservedSelection) {
  struct Case {
    std::string name;
    std::string_view observed;
    std::function<void(AssemblySelection&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing observed: avatar changed", "null", [](AssemblySelection& s) { s.outfits.pop_back(); },
       "outfits_invalid: Some selected outfit inputs have no confirmed prefab."},
      {"malformed", R"({"avatarPrefab":3})", [](auto&) {},
       "inspect_required: Current Avatar relationships need inspection."},
      {"kept", kObserved, [](auto&) {}, "ok"},
      {"same avatar drops an outfit", kObserved, [](AssemblySelection& s) { s.outfits.erase(s.outfits.begin()); },
       "explicit_removal_required: An existing outfit cannot be removed by omitting it from the selection."},
      {"same avatar retargets", kObserved, [](AssemblySelection& s) { s.outfits[0].prefab_path = "Assets/Hat.prefab"; },
       "binding_invalid: A static accessory needs an explicit bone target."},
      {"clears a switch", kObserved, [](AssemblySelection& s) { s.outfits[0].toggle_name = " \xe3\x80\x80 "; },
       "explicit_removal_required: An existing switch cannot be removed by clearing its name."},
      {"renames a switch and changes flags", kObserved, [](AssemblySelection& s) {
         s.outfits[0].toggle_name = "Top";
         s.outfits[0].active = true;
         s.outfits[0].saved = false;
         s.outfits[0].group = "g";
       }, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductionRun run = selection_run();
    set_observed(run, c.observed);
    AssemblySelection selection = both_outfits();
    c.change(selection);
    EXPECT_EQ(failure(validate_selection_against_observed(run, selection)), c.expected);
  }
  // The retarget rule itself (the binding rule above comes first for a static accessory).
  const AssemblySelection observed = {"A", {outfit("o1", "Assets/Shirt.prefab", "Shirt")}};
  EXPECT_EQ(failure(validate_existing_outfits_kept(observed, {"A", {outfit("o1", "Assets/Other.prefab", "Shirt")}})),
            "outfit_target_changed: An existing outfit has a different object identity. Choose a new Avatar to "
            "change its prefab.");
  EXPECT_EQ(failure(validate_existing_outfits_kept(observed, {"A", {}})),
            "explicit_removal_required: An existing outfit cannot be removed by omitting it from the selection.");
  EXPECT_EQ(failure(validate_existing_outfits_kept({"A", {}}, {"A", {}})), "ok");
  EXPECT_EQ(failure(validate_existing_outfits_kept(observed, {"A", {outfit("o1", "Assets/Shirt.prefab", "Shirt"), outfit("o2", "x")}})),
            "ok");
}

TEST(KelmSelectionValidation, ObservedPredicates) {
  ProductionRun run = selection_run();
  EXPECT_FALSE(observed_avatar_prefab_changed(run, "Assets/Other.prefab"));
  set_observed(run, R"({"avatarPrefab":3})");
  EXPECT_FALSE(observed_avatar_prefab_changed(run, "Assets/Other.prefab"));
  EXPECT_FALSE(selection_matches_observed(run));
  set_observed(run, kObserved);
  EXPECT_TRUE(observed_avatar_prefab_changed(run, "Assets/Other.prefab"));
  EXPECT_FALSE(observed_avatar_prefab_changed(run, "Assets/Avatar.prefab"));

  AssemblySelection same = {"Assets/Avatar.prefab", {outfit("o1", "Assets/Shirt.prefab", "Shirt")}};
  run.selection = same;
  EXPECT_FALSE(selection_matches_observed(run));  // not assembled
  run.steps = {ProductionStep{"assembly", "Assemble", "succeeded", "", std::nullopt, std::nullopt}};
  EXPECT_TRUE(selection_matches_observed(run));
  run.steps.clear();
  run.completed_at = "t";
  EXPECT_TRUE(selection_matches_observed(run));
  run.selection->outfits[0].saved = false;
  EXPECT_FALSE(selection_matches_observed(run));
  run.selection = same;
  run.selection->outfits.push_back(outfit("o2", "Assets/Skirt.prefab"));
  EXPECT_FALSE(selection_matches_observed(run));
  run.selection.reset();
  EXPECT_FALSE(selection_matches_observed(run));
}

TEST(KelmSelectionValidation, AssemblyStepRunning) {
  const auto step = [](std::string key, std::string state = "succeeded") {
    return ProductionStep{std::move(key), "", std::move(state), "", std::nullopt, std::nullopt};
  };
  struct Case {
    std::string name;
    bool snapshot;
    std::vector<ProductionStep> steps;
    bool expected;
  };
  const Case cases[] = {
      {"no snapshot", false, {step("snapshot"), step("assembly", "running")}, false},
      {"no steps", true, {}, false},
      {"snapshot then inspect", true, {step("snapshot"), step("inspect", "running")}, false},
      {"snapshot then inspect done", true, {step("snapshot"), step("inspect")}, false},
      {"optimizer after snapshot", true, {step("snapshot"), step("inspect"), step("optimizer"), step("materials")}, true},
      {"running assembly", true, {step("snapshot"), step("assembly", "running")}, true},
      {"finished assembly", true, {step("snapshot"), step("assembly")}, false},
      {"running sdk fix", true, {step("sdk_fix", "running")}, true},
      // The newest of the watched steps (snapshot and the four changes) decides.
      {"optimizer after a finished assembly", true, {step("snapshot"), step("assembly"), step("optimizer")}, true},
      {"snapshot after optimizer", true, {step("optimizer"), step("snapshot"), step("assembly")}, false},
      {"texture memory after snapshot", true, {step("snapshot"), step("texture_memory"), step("inspect")}, true},
      {"face tracking after snapshot", true, {step("snapshot"), step("face_tracking")}, true},
      {"outfit removal after snapshot", true, {step("snapshot"), step("outfit_removal")}, true},
      {"no watched step", true, {step("project"), step("materials"), step("inspect")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductionRun run = selection_run();
    run.phase = "assembling";
    if (c.snapshot) run.snapshot_id = "snap";
    run.steps = c.steps;
    EXPECT_EQ(is_assembly_step_running(run), c.expected);
  }
  ProductionRun ready = selection_run();
  ready.snapshot_id = "snap";
  ready.steps = {step("assembly", "running")};
  EXPECT_FALSE(is_assembly_step_running(ready));
}

TEST(KelmPlanDigests, IndependentVectorsAndSensitivity) {
  ProductionRun run;
  run.run_id = "r";
  run.revision = 2;
  run.editor = {"/u", "2022"};
  run.project_root = "/p";
  run.project_fingerprint = "pf";
  run.unity_fingerprint = "uf";
  const AssemblySelection selection{"A", {}};
  // The document written out by hand, hashed independently of the writers; each fit's entry
  // carries the digest of its objects' compact text, "<objects>" here.
  const std::string head =
      R"({"runId":"r","revision":2,"editor":{"path":"/u","version":"2022"},"projectRoot":"/p","sources":[],)"
      R"("prefabs":[],"projectFingerprint":"pf","unityFingerprint":"uf","selection":{"avatarPrefab":"A","outfits":[]},)"
      R"("recipeId":null,"recipeSourceHashes":{},"packagePins":{},"recipeAdjustments":null,"recipeMaterials":[],)"
      R"("materialChoices":{},"recipeMaterialSources":{},"recipeDifferences":[],"fits":)";
  const FitObject bone{"Armature/Hips", {0.5, 0, -1}, {0, 0, 0, 1}, {1, 1, 1}};
  struct FitCase {
    std::vector<AppliedFit> fits;
    std::string entries;
    std::string objects;
  };
  const std::vector<FitCase> fit_cases = {
      {{}, "[]", ""},
      {{AppliedFit{"s", std::nullopt, std::nullopt, {}}}, R"([{"sourceId":"s","fitId":null,"name":null,"objectsSha256":"<objects>"}])",
       "[]"},
      {{AppliedFit{"s", "f-1", "", {bone}}}, R"([{"sourceId":"s","fitId":"f-1","name":"","objectsSha256":"<objects>"}])",
       R"([{"path":"Armature/Hips","localPosition":{"x":0.5,"y":0.0,"z":-1.0},)"
       R"("localRotation":{"x":0.0,"y":0.0,"z":0.0,"w":1.0},"localScale":{"x":1.0,"y":1.0,"z":1.0}}])"},
  };
  for (const FitCase& c : fit_cases) {
    SCOPED_TRACE(c.entries);
    std::string entries = c.entries;
    if (const auto at = entries.find("<objects>"); at != std::string::npos) entries.replace(at, 9, core::sha256_hex(c.objects));
    auto digest = compute_production_plan_digest(run, selection, c.fits);
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, core::sha256_hex(head + entries + "}"));
  }

  const std::string restore =
      R"({"operation":"restore","target":"restore_point","runId":"r","revision":2,"editor":{"path":"/u","version":"2022"},)"
      R"("projectRoot":"/p","snapshotId":null,"snapshotSelection":null,"currentFingerprint":"now"})";
  auto restore_digest = compute_restore_plan_digest(run, "now", false);
  ASSERT_TRUE(restore_digest.has_value());
  EXPECT_EQ(*restore_digest, core::sha256_hex(restore));
  EXPECT_NE(*compute_restore_plan_digest(run, "now", true), *restore_digest);

  // Map insertion order does not matter; source order does; every listed input counts.
  ProductionRun pins_a = run, pins_b = run;
  pins_a.package_pins.emplace("a", "1");
  pins_a.package_pins.emplace("b", "2");
  pins_b.package_pins.emplace("b", "2");
  pins_b.package_pins.emplace("a", "1");
  EXPECT_EQ(*compute_production_plan_digest(pins_a, selection, {}), *compute_production_plan_digest(pins_b, selection, {}));
  ProductionRun sources_a = run, sources_b = run;
  sources_a.sources = {{"x", SourceRole::auto_role, "", "", "", {}}, {"y", SourceRole::auto_role, "", "", "", {}}};
  sources_b.sources = {sources_a.sources[1], sources_a.sources[0]};
  EXPECT_NE(*compute_production_plan_digest(sources_a, selection, {}),
            *compute_production_plan_digest(sources_b, selection, {}));
  const std::vector<AppliedFit> fits = {AppliedFit{"s", "f", "n", {FitObject{}}}};
  const std::string base = *compute_production_plan_digest(run, selection, fits);
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::vector<std::function<void(ProductionRun&, AssemblySelection&, std::vector<AppliedFit>&)>> changes = {
      [](auto&, AssemblySelection& s, auto&) { s.avatar_prefab = "B"; },
      [](auto&, AssemblySelection& s, auto&) { s.outfits.push_back(outfit("o", "p", "T")); },
      [](ProductionRun& r, auto&, auto&) { ++r.revision; },
      [](ProductionRun& r, auto&, auto&) { r.project_fingerprint = "pf2"; },
      [](ProductionRun& r, auto&, auto&) { r.editor.path = "/v"; },
      [](ProductionRun& r, auto&, auto&) { r.editor.version = "2023"; },
      [](auto&, auto&, std::vector<AppliedFit>& f) { f[0].objects[0].local_position.x = 0.5; },
      [](auto&, auto&, std::vector<AppliedFit>& f) { f.clear(); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    ProductionRun changed = run;
    AssemblySelection s = selection;
    std::vector<AppliedFit> f = fits;
    changes[i](changed, s, f);
    EXPECT_NE(*compute_production_plan_digest(changed, s, f), base);
  }
  ProductionRun label_run = run;
  AssemblySelection labelled{"A", {outfit("o", "p", "T")}};
  const std::string with_label = *compute_production_plan_digest(label_run, labelled, {});
  labelled.outfits[0].toggle_name = "U";
  EXPECT_NE(*compute_production_plan_digest(label_run, labelled, {}), with_label);
}

}  // namespace kelm_production_selection_test
}  // namespace telvo::orchestrator
