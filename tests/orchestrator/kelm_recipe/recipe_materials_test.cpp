// Recipe material choices, readiness, reconciliation with an inspected line, the inspection
// receipt bounds and the fits that apply to a selection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_parse.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_fits/saved_fits.hpp"
#include "orchestrator/kelm_recipe/recipe_materials.hpp"
#include "support/kelm_recipe_fixture.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace recipe_materials_test {

const std::string kAvatarSha(64, 'f');
const std::string kDressSha(64, 'd');
const std::string kOtherSha(64, '0');
const std::string kGuid(32, 'a');

// The fixture's recipe with its dress sold as BOOTH product 42.
ProductionRecipe dress_recipe() {
  ProductionRecipe recipe = *json::from_text<ProductionRecipe>(telvo::testing::kelm_recipe_text("r-1", kDressSha));
  recipe.materials[1].booth_product_id = "42";
  return recipe;
}

HeldPackage held(std::string source, std::string name, std::string sha, std::vector<std::string> products = {}) {
  return HeldPackage{std::move(source), std::move(name), std::move(sha), std::move(products)};
}

FitObject fit_object(std::string path) {
  FitObject object;
  object.path = std::move(path);
  return object;
}

OutfitSelection selected(std::string source_id, std::string prefab_path) {
  OutfitSelection outfit;
  outfit.source_id = std::move(source_id);
  outfit.prefab_path = std::move(prefab_path);
  return outfit;
}

std::string detail_of(const core::AppErrorV1& error) { return kelm_error_detail(error); }

const std::string kNotHeld = "The selected package is not held for this BOOTH product.";
const std::string kPrecedence =
    "An exact original or uniquely resolved package takes precedence. Refresh the material list.";
const std::string kOnlyThis = "Choose packages only for this Recipe's materials.";

struct ChoiceCase {
  const char* name;
  std::vector<HeldPackage> dress_packages;
  std::map<std::string, std::string> choices;
  std::string expected_source;  // of the dress when ready
  RecipeMaterialStatus expected_status;
  std::string expected_error;  // detail, when the call fails
};

TEST(RecipeMaterialChoices, PickOrderStatusesAndRefusals) {
  const std::vector<ChoiceCase> cases = {
      {"exact digest wins, lowest source id", {held("b", "X.unitypackage", kDressSha, {"42"}), held("a", "Y", kDressSha)},
       {}, "a", RecipeMaterialStatus::ready, ""},
      {"named package of the product", {held("p1", "A.unitypackage", kOtherSha, {"42"}),
                                        held("p2", "Dress.unitypackage", kOtherSha, {"42"})},
       {}, "p2", RecipeMaterialStatus::ready, ""},
      {"a choice against the named package", {held("p1", "A.unitypackage", kOtherSha, {"42"}),
                                              held("p2", "Dress.unitypackage", kOtherSha, {"42"})},
       {{"dress", "p1"}}, "", RecipeMaterialStatus::ready, kPrecedence},
      {"single product package under another name", {held("p1", "Other.unitypackage", kOtherSha, {"42"})}, {}, "p1",
       RecipeMaterialStatus::ready, ""},
      {"two unnamed packages need a choice", {held("p2", "B.unitypackage", kOtherSha, {"42"}),
                                              held("p1", "A.unitypackage", kOtherSha, {"42"})},
       {}, "", RecipeMaterialStatus::material_choice_required, ""},
      {"a choice among them", {held("p2", "B.unitypackage", kOtherSha, {"42"}), held("p1", "A.unitypackage", kOtherSha, {"42"})},
       {{"dress", "p2"}}, "p2", RecipeMaterialStatus::ready, ""},
      {"a choice of an unrelated package", {held("p2", "B.unitypackage", kOtherSha, {"42"}),
                                            held("p1", "A.unitypackage", kOtherSha, {"42"}), held("z", "Z", kOtherSha)},
       {{"dress", "z"}}, "", RecipeMaterialStatus::ready, kNotHeld},
      {"owned but not downloaded", {}, {}, "", RecipeMaterialStatus::material_not_downloaded, ""},
      {"a choice for a material of another recipe", {}, {{"hat", "p1"}}, "", RecipeMaterialStatus::ready, kOnlyThis},
  };
  const ProductionRecipe recipe = dress_recipe();
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HeldPackage> packages = c.dress_packages;
    packages.push_back(held("s-avatar", "Avatar.unitypackage", kAvatarSha));
    const auto result = apply_recipe_material_choices(recipe, packages, {{"42", {}}}, c.choices);
    if (!c.expected_error.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code, "telvo.kelm_production.material_choices_invalid");
      EXPECT_EQ(detail_of(result.error()), c.expected_error);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << detail_of(result.error());
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ((*result)[0].resolved->source_id, "s-avatar");
    const RecipeMaterialResolution& dress = (*result)[1];
    EXPECT_EQ(dress.status, c.expected_status);
    EXPECT_EQ(dress.package_name, "Dress.unitypackage");
    EXPECT_EQ(dress.resolved.has_value(), !c.expected_source.empty());
    if (dress.resolved) {
      EXPECT_EQ(dress.resolved->source_id, c.expected_source);
    }
  }
}

TEST(RecipeMaterialChoices, CandidatesAreOrderedByNameThenSourceAndStatusFollowsOwnership) {
  ProductionRecipe recipe = dress_recipe();
  const std::vector<HeldPackage> packages = {held("s-avatar", "Avatar.unitypackage", kAvatarSha),
                                             held("c", "B.unitypackage", kOtherSha, {"42"}),
                                             held("b", "A.unitypackage", kOtherSha, {"42"}),
                                             held("a", "B.unitypackage", kOtherSha, {"42"})};
  auto result = apply_recipe_material_choices(recipe, packages, {}, {});
  ASSERT_TRUE(result.has_value());
  std::vector<std::string> order;
  for (const MaterialPackage& p : (*result)[1].candidates) order.push_back(p.source_id);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c"}));

  const std::vector<HeldPackage> avatar_only = {packages[0]};
  result = apply_recipe_material_choices(recipe, avatar_only, {{"42", {"Dress.zip"}}}, {});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)[1].status, RecipeMaterialStatus::material_not_downloaded);
  EXPECT_EQ((*result)[1].download_names, std::vector<std::string>{"Dress.zip"});
  result = apply_recipe_material_choices(recipe, avatar_only, {{"7", {"x"}}}, {});
  EXPECT_EQ((*result)[1].status, RecipeMaterialStatus::material_not_owned);
  EXPECT_TRUE((*result)[1].download_names.empty());

  recipe.materials[1].booth_product_id.reset();
  result = apply_recipe_material_choices(recipe, avatar_only, {}, {});
  EXPECT_EQ((*result)[1].status, RecipeMaterialStatus::material_missing);
  const auto chosen = apply_recipe_material_choices(recipe, avatar_only, {}, {{"dress", "a"}});
  EXPECT_EQ(detail_of(chosen.error()), kNotHeld);
}

TEST(RecipeMaterialChoices, EachHeldPackageCountsOncePerProductAndExactCopiesGoBySource) {
  const ProductionRecipe recipe = dress_recipe();
  const std::vector<HeldPackage> packages = {held("s-2", "Avatar.unitypackage", kAvatarSha),
                                             held("twice", "B.unitypackage", kOtherSha, {"7", "42", "42"}),
                                             held("s-1", "Avatar.unitypackage", kAvatarSha, {"42"}),
                                             held("other", "A.unitypackage", kOtherSha, {"7"})};
  const auto result = apply_recipe_material_choices(recipe, packages, {}, {{"dress", "twice"}});
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE((*result)[0].resolved.has_value());
  EXPECT_EQ((*result)[0].resolved->source_id, "s-1");
  std::vector<std::string> candidates;
  for (const MaterialPackage& p : (*result)[1].candidates) candidates.push_back(p.source_id);
  EXPECT_EQ(candidates, (std::vector<std::string>{"s-1", "twice"}));
  ASSERT_TRUE((*result)[1].resolved.has_value());
  EXPECT_EQ((*result)[1].resolved->source_id, "twice");
}

TEST(RecipeMaterialChoices, HeaderCheckAndChoiceCountComeFirst) {
  ProductionRecipe broken = dress_recipe();
  broken.title = "";
  EXPECT_EQ(apply_recipe_material_choices(broken, {}, {}, {}).error().code, "telvo.kelm_production.recipe_invalid");
  std::map<std::string, std::string> many;
  for (int i = 0; i < 65; ++i) many["k" + std::to_string(i)] = "s";
  EXPECT_EQ(detail_of(apply_recipe_material_choices(dress_recipe(), {}, {}, many).error()), kOnlyThis);
}

TEST(RecipeMaterialReadiness, MapsReadyMaterialsOrRefusesWithTheWholeList) {
  const ProductionRecipe recipe = dress_recipe();
  const std::vector<HeldPackage> packages = {held("s-avatar", "Avatar.unitypackage", kAvatarSha),
                                             held("s-dress", "Dress.unitypackage", kDressSha)};
  const auto ready = apply_recipe_material_choices(recipe, packages, {}, {});
  const auto map = require_recipe_materials_resolved(*ready);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(*map, (std::map<std::string, std::string>{{"avatar", "s-avatar"}, {"dress", "s-dress"}}));

  const std::vector<HeldPackage> avatar_only = {packages[0]};
  const auto partial = apply_recipe_material_choices(recipe, avatar_only, {}, {});
  const auto refused = require_recipe_materials_resolved(*partial);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "telvo.kelm_production.recipe_materials_unresolved");
  EXPECT_EQ(refused.error().params->at("suggestedAction").as_text(), "kelm.production.recipeMaterialPlan");
  const auto listed = json::parse_json_value_text(refused.error().params->at("materials").as_text());
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->as_array().size(), 2u);
  EXPECT_EQ(listed->as_array()[1].get("status")->as_string(), "material_not_owned");
}

// A line with the avatar and the dress prepared and inspected.
ProductionRun inspected_line() {
  ProductionRun run;
  run.sources = {PreparedSource{"s-avatar", SourceRole::avatar, "Avatar.unitypackage", "Avatar", kAvatarSha,
                                {"Assets/Body.mat"}},
                 PreparedSource{"s-dress", SourceRole::outfit, "Dress.unitypackage", "Dress", "sha256:" + kDressSha,
                                {"Assets/Dress.mat"}}};
  PrefabCandidate avatar;
  avatar.source_id = "s-avatar";
  avatar.path = "Assets/Avatar.prefab";
  avatar.is_avatar = true;
  PrefabCandidate dress;
  dress.source_id = "s-dress";
  dress.path = "Assets/Dress.prefab";
  dress.object_paths = std::vector<std::string>{"Dress/Skirt", "Dress/Top"};
  run.prefabs = {avatar, dress};
  return run;
}

std::vector<RecipeMaterialResolution> ready_resolutions(const ProductionRecipe& recipe, const std::string& dress_sha,
                                                       const std::string& dress_name = "Dress.unitypackage") {
  const std::vector<HeldPackage> packages = {held("s-avatar", "Avatar.unitypackage", kAvatarSha),
                                             held("s-dress", dress_name, dress_sha, {"42"})};
  return *apply_recipe_material_choices(recipe, packages, {}, {});
}

TEST(RecipeReconciliation, PrefabRulesGuidPathAndName) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> avatar_candidates;  // path, guid
    std::optional<std::string> recipe_guid;
    std::optional<std::string> rule;  // of a prefab_mapped difference, none when no difference
    std::string bound_path;           // empty: prefab_missing
  };
  const std::vector<Case> cases = {
      {"same path, no guid", {{"Assets/Avatar.prefab", {}}}, {}, {}, "Assets/Avatar.prefab"},
      {"guid under a new path", {{"Assets/New/Body.prefab", kGuid}}, kGuid, "guid", "Assets/New/Body.prefab"},
      {"two guid matches fall through to the path",
       {{"Assets/Avatar.prefab", kGuid}, {"Assets/Copy.prefab", kGuid}}, kGuid, {}, "Assets/Avatar.prefab"},
      {"guid missing on the candidate", {{"Assets/Avatar.prefab", {}}}, kGuid, "path", "Assets/Avatar.prefab"},
      {"file name alone", {{"Assets/Moved/Avatar.prefab", {}}}, {}, "name", "Assets/Moved/Avatar.prefab"},
      {"nothing matches", {{"Assets/Other.prefab", {}}}, {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductionRecipe recipe = dress_recipe();
    recipe.avatar.prefab_guid = c.recipe_guid;
    ProductionRun run = inspected_line();
    run.prefabs.erase(run.prefabs.begin());
    for (const auto& [path, guid] : c.avatar_candidates) {
      PrefabCandidate candidate;
      candidate.source_id = "s-avatar";
      candidate.path = path;
      candidate.is_avatar = true;
      candidate.prefab_guid = guid;
      run.prefabs.push_back(candidate);
    }
    const auto result = resolve_recipe_materials(recipe, run, ready_resolutions(recipe, kDressSha));
    ASSERT_TRUE(result.has_value()) << detail_of(result.error());
    if (c.bound_path.empty()) {
      EXPECT_FALSE(result->selection.has_value());
      ASSERT_EQ(result->differences.size(), 1u);
      EXPECT_EQ(result->differences[0].kind, RecipeDifferenceKind::prefab_missing);
      EXPECT_EQ(result->differences[0].after, std::nullopt);
      continue;
    }
    ASSERT_TRUE(result->selection.has_value());
    EXPECT_EQ(result->selection->avatar_prefab, c.bound_path);
    EXPECT_EQ(result->selection->outfits.at(0).source_id, "s-dress");
    if (!c.rule) {
      EXPECT_TRUE(result->differences.empty());
      continue;
    }
    ASSERT_EQ(result->differences.size(), 1u);
    EXPECT_EQ(result->differences[0], (RecipeDifference{RecipeDifferenceKind::prefab_mapped, "avatar",
                                                        "Assets/Avatar.prefab", c.bound_path, c.rule, {}, 1}));
  }
}

TEST(RecipeReconciliation, ChangedFileFitsAndLighting) {
  ProductionRecipe recipe = dress_recipe();
  RecipeAdjustments adjustments;
  adjustments.fits = {RecipeFit{"dress", {fit_object("Dress/Skirt"), fit_object("Dress/Gone")}},
                      RecipeFit{"avatar", {fit_object("Body")}}};
  adjustments.lighting = {RecipeLighting{"dress", "Assets/Dress.mat", "0", "1"},
                          RecipeLighting{"avatar", "Assets/Missing.mat", "0", "1"}};
  recipe.adjustments = adjustments;
  ProductionRun run = inspected_line();
  run.result = *json::parse_json_value_text(R"({"facts":{"materialPaths":["Assets/Dress.mat"]}})");
  const auto resolutions = ready_resolutions(recipe, kOtherSha, "Dress v2.unitypackage");
  auto result = resolve_recipe_materials(recipe, run, resolutions);
  ASSERT_TRUE(result.has_value()) << detail_of(result.error());
  std::vector<RecipeDifferenceKind> kinds;
  for (const RecipeDifference& d : result->differences) kinds.push_back(d.kind);
  EXPECT_EQ(kinds, (std::vector<RecipeDifferenceKind>{
                       RecipeDifferenceKind::material_file_changed, RecipeDifferenceKind::prefab_mapped,
                       RecipeDifferenceKind::fit_objects_missing, RecipeDifferenceKind::lighting_material_missing}));
  EXPECT_EQ(result->differences[0].after, "Dress v2.unitypackage");
  EXPECT_EQ(result->differences[1].rule, "path");  // same path, but the file changed
  EXPECT_EQ(result->differences[2].paths, std::vector<std::string>{"Dress/Gone"});
  EXPECT_EQ(result->differences[2].count, 1u);
  ASSERT_TRUE(result->adjustments.has_value());
  EXPECT_EQ(result->adjustments->fits[0].objects, std::vector<FitObject>{fit_object("Dress/Skirt")});
  // The avatar's prefab reports no objects and its file did not change: its fit stays whole.
  EXPECT_EQ(result->adjustments->fits[1].objects.size(), 1u);
  EXPECT_EQ(result->adjustments->lighting.size(), 1u);

  // Listed material paths decide alone; without them a changed material's entry is dropped.
  EXPECT_EQ(result->adjustments->lighting[0].material, "Assets/Dress.mat");
  run.result = *json::parse_json_value_text(R"({"facts":{"materialPaths":["Assets/Other.mat"]}})");
  result = resolve_recipe_materials(recipe, run, ready_resolutions(recipe, kDressSha));
  EXPECT_TRUE(result->adjustments->lighting.empty());
  run.result = json::Value();
  run.prefabs[1].object_paths.reset();
  result = resolve_recipe_materials(recipe, run, resolutions);
  EXPECT_TRUE(result->adjustments->lighting.empty());
  EXPECT_TRUE(result->adjustments->fits[0].objects.empty());
  EXPECT_EQ(result->differences[2].count, 2u);
}

TEST(RecipeReconciliation, UnresolvedMaterialsAreRefusedFirst) {
  const ProductionRecipe recipe = dress_recipe();
  const std::vector<HeldPackage> avatar_only = {held("s-avatar", "Avatar.unitypackage", kAvatarSha)};
  const auto resolutions = *apply_recipe_material_choices(recipe, avatar_only, {}, {});
  EXPECT_EQ(resolve_recipe_materials(recipe, inspected_line(), resolutions).error().code,
            "telvo.kelm_production.recipe_materials_unresolved");
}

TEST(RecipeInspectionReceipt, BoundsPrefabAndMaterialEvidence) {
  const std::string long_path(513, 'x');
  std::string many_objects = "[";
  for (int i = 0; i < 2049; ++i) many_objects += (i ? ",\"o" : "\"o") + std::to_string(i) + "\"";
  many_objects += "]";
  struct Case {
    std::string data;
    bool valid;
  };
  const std::vector<Case> cases = {
      {R"({})", true},
      {R"({"prefabs":{"prefabGuid":null}})", true},
      {R"({"prefabs":[{"prefabGuid":")" + kGuid + R"(","objectPaths":["A","A/B"]}],"materialPaths":["Assets/a.mat"]})",
       true},
      {R"({"prefabs":[{"prefabGuid":null}]})", false},
      {R"({"prefabs":[{"prefabGuid":")" + std::string(32, 'A') + R"("}]})", false},
      {R"({"prefabs":[{"objectPaths":["A","A"]}]})", false},
      {R"({"prefabs":[{"objectPaths":[")" + long_path + R"("]}]})", false},
      {R"({"prefabs":[{"objectPaths":["a\u0007"]}]})", false},
      {R"({"prefabs":[{"objectPaths":)" + many_objects + "}]}", false},
      {R"({"materialPaths":["Assets/a.mat","Assets/a.mat"]})", false},
      {R"({"materialPaths":["Assets/../a.mat"]})", false},
      {R"({"materialPaths":["Assets/a.png"]})", false},
      {R"({"materialPaths":null})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.substr(0, 80));
    const auto result = check_recipe_inspection_receipt(*json::parse_json_value_text(c.data));
    EXPECT_EQ(result.has_value(), c.valid);
    if (!result) {
      EXPECT_EQ(detail_of(result.error()), "Invalid Recipe prefab or material inspection evidence.");
    }
  }
}

// The engine's one chooser of an outfit's fit, as recipes use it: a recipe fit names its outfit by
// the line's recipe material sources, else by "m-" and the source's digest; an outfit with neither
// a recipe fit nor a saved fit is skipped. (A recipe fit winning over a saved fit is the saved-fit
// store's table.)
TEST(AppliedFits, RecipeFitsNameTheirOutfitsAndOutfitsWithoutOneAreSkipped) {
  telvo::testing::TempDir store;
  ProductionRun run = inspected_line();
  run.recipe_material_sources = {{"dress", "s-dress"}};
  const std::vector<RecipeFit> recipe_fits = {RecipeFit{"dress", {fit_object("Dress/Skirt")}},
                                              RecipeFit{"m-" + kAvatarSha, {fit_object("Hat")}}};
  AssemblySelection selection;
  selection.outfits = {selected("s-dress", "Assets/Dress.prefab"), selected("s-hat", "Assets/Hat.prefab"),
                       selected("s-avatar", "Assets/Avatar.prefab")};
  const auto fits = load_applied_fits(store.path(), run, selection, recipe_fits);
  ASSERT_EQ(fits.size(), 2u);
  EXPECT_EQ(fits[0], (AppliedFit{"s-dress", std::nullopt, std::nullopt, {fit_object("Dress/Skirt")}}));
  // The avatar's source has no recipe material entry: "m-" and its digest name the recipe fit.
  EXPECT_EQ(fits[1].source_id, "s-avatar");
  EXPECT_EQ(fits[1].objects, std::vector<FitObject>{fit_object("Hat")});
  EXPECT_TRUE(load_applied_fits(store.path(), run, selection, {}).empty());
}

}  // namespace recipe_materials_test
}  // namespace telvo::orchestrator
