#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_production/recipe_plan_records.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/kelm_recipe/recipe_list.hpp"
#include "support/record_reading.hpp"

namespace telvo::orchestrator {
namespace kelm_recipe_records_test {

using telvo::test::compact;

ProductionRecipe sample_recipe() {
  ProductionRecipe r;
  r.format_version = "0.6";
  r.recipe_id = "recipe-1";
  r.title = "Hat day";
  r.editor_version = "2022.3.22f1";
  r.materials = {RecipeMaterial{"m1", "Body.unitypackage", "aa", "123"}, RecipeMaterial{"m2", "Hat.unitypackage", "bb", {}}};
  r.avatar = RecipePrefab{"m1", "Assets/Body.prefab", {}};
  r.outfits = {RecipeOutfit{{BindingMode::merge_armature, "", "Hat", true, true, ""}, "m2", "Assets/Hat.prefab", "g2"}};
  r.packages = {{"nadena.dev.modular-avatar", "1.9.0"}, {"com.vrchat.avatars", "3.7.0"}};
  RecipeAdjustments adjustments;
  adjustments.lighting = {RecipeLighting{{}, "Assets/M.mat", "0.05", "1.0"}};
  r.adjustments = adjustments;
  return r;
}

TEST(RecipeDocuments, SharedRecipeGoldenWithBothSourceForms) {
  SharedRecipe shared{"0.6", sample_recipe(), {}};
  shared.sources.emplace("m2", RecipeSourceStatement(BoothRecipeSource{"456", "Shop"}));
  shared.sources.emplace("m1", RecipeSourceStatement(std::string("123")));
  const std::string text = compact(shared);
  EXPECT_EQ(text,
            R"({"formatVersion":"0.6","recipe":{"formatVersion":"0.6","recipeId":"recipe-1","title":"Hat day",)"
            R"("editorVersion":"2022.3.22f1","materials":[{"id":"m1","packageName":"Body.unitypackage","sha256":"aa",)"
            R"("boothProductId":"123"},{"id":"m2","packageName":"Hat.unitypackage","sha256":"bb"}],)"
            R"("avatar":{"materialId":"m1","prefabPath":"Assets/Body.prefab"},)"
            R"("outfits":[{"materialId":"m2","prefabPath":"Assets/Hat.prefab","prefabGuid":"g2","mode":"merge_armature",)"
            R"("bone":"","toggleName":"Hat","active":true}],)"
            R"("packages":{"com.vrchat.avatars":"3.7.0","nadena.dev.modular-avatar":"1.9.0"},)"
            R"("adjustments":{"lighting":[{"material":"Assets/M.mat","min":"0.05","max":"1.0"}],"sdkFixes":[]}},)"
            R"("sources":{"m1":"123","m2":{"boothProductId":"456","shopName":"Shop"}}})");
  auto back = json::from_text<SharedRecipe>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, shared);
}

TEST(RecipeDocuments, StoredDocumentKeepsTheRecipeAsHeld) {
  auto recipe = json::parse_json_value_text(R"({"zeta":1,"alpha":[2.0,-3],"recipeId":"x"})");
  ASSERT_TRUE(recipe.has_value());
  StoredRecipeDocument doc{*recipe, 4, "2026-12-14T04:20:22.123Z"};
  EXPECT_EQ(compact(doc),
            R"({"recipe":{"zeta":1,"alpha":[2.0,-3],"recipeId":"x"},"revision":4,"updatedAt":"2026-12-14T04:20:22.123Z"})");
}

TEST(RecipeDocuments, NullRefusedForOptionalTextsThatAreLeftOutWhenAbsent) {
  auto refused = json::from_text<RecipePrefab>(R"({"materialId":"m","prefabPath":"p","prefabGuid":null})");
  ASSERT_FALSE(refused.has_value());
  auto unknown = json::from_text<RecipeOutfit>(
      R"({"sourceId":"s","materialId":"m","prefabPath":"p","mode":"merge_armature","bone":"","toggleName":"","active":true})");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().message.starts_with("unknown field `sourceId`")) << unknown.error().message;
}

TEST(RecipeDocuments, OriginWritesOptionalKeysOnlyWhenGivenAndReadsStrictly) {
  RecipeOrigin saved{"d1", std::nullopt, {{"b", {"s2"}}, {"a", {"s1", "s3"}}}, true, {}, {}};
  const std::string text = compact(saved);
  EXPECT_EQ(text, R"({"recipeDigest":"d1","inputs":{"a":["s1","s3"],"b":["s2"]},"referencesObserved":true,)"
                  R"("receivedSources":{}})");
  auto back = json::from_text<RecipeOrigin>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, saved);

  RecipeOrigin imported{"d2", "d3", {}, false, {{"m1", "100"}},
                        {{"m1", RecipeSourceStatement(BoothRecipeSource{"100", "Shop"})}}};
  EXPECT_EQ(compact(imported),
            R"({"recipeDigest":"d2","pendingRenameDigest":"d3","inputs":{},"referencesObserved":false,)"
            R"("receivedSources":{"m1":"100"},"receivedStatements":{"m1":{"boothProductId":"100","shopName":"Shop"}}})");

  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {R"({"recipeDigest":"d","pendingRenameDigest":null,"inputs":{},"referencesObserved":false,"receivedSources":{}})",
       nullptr},
      {R"(["d",null,{},false,{}])", nullptr},
      {R"(["d",null,{},false])", "invalid length 4, expected struct RecipeOrigin with 6 elements at line 1 column 19"},
      {R"({"recipeDigest":"d","inputs":{},"receivedSources":{}})", "missing field `referencesObserved` at line 1 column 53"},
      {R"({"recipeDigest":"d","inputs":{},"referencesObserved":false,"receivedSources":{},"receivedStatements":null})",
       "invalid type: null, expected a map at line 1 column 105"},
      {R"({"recipeDigest":"d","inputs":{},"referencesObserved":false,"receivedSources":{},"extra":1})",
       "unknown field `extra`, expected one of `recipeDigest`, `pendingRenameDigest`, `inputs`, `referencesObserved`, "
       "`receivedSources`, `receivedStatements` at line 1 column 87"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<RecipeOrigin>(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << (r ? "" : r.error().to_string());
      if (r) {
        EXPECT_FALSE(r->pending_rename_digest.has_value());
      }
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
  }
}

// The origin's two plain maps: keys in ascending byte order, the later of a repeated key kept,
// and a value of the wrong kind refused with its position.
TEST(RecipeDocuments, OriginMapsSortKeysKeepTheLaterTwinAndRefuseWrongValues) {
  auto read = json::from_text<RecipeOrigin>(
      R"({"recipeDigest":"d","inputs":{"b":["x"],"a":[],"b":["y","z"]},"referencesObserved":false,)"
      R"("receivedSources":{"z":"1","a":"2"}})");
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->inputs, (std::map<std::string, std::vector<std::string>>{{"a", {}}, {"b", {"y", "z"}}}));
  EXPECT_EQ(read->received_sources.begin()->first, "a");

  for (const char* inputs : {R"({"a":"x"})", R"({"a":[1]})", R"(["a"])", "null"}) {
    const std::string text = std::string(R"({"recipeDigest":"d","inputs":)") + inputs +
                             R"(,"referencesObserved":false,"receivedSources":{}})";
    const auto refused = json::from_text<RecipeOrigin>(text);
    ASSERT_FALSE(refused.has_value()) << inputs;
    EXPECT_TRUE(refused.error().has_position) << refused.error().to_string();
  }
  EXPECT_FALSE(json::from_text<RecipeOrigin>(
                   R"({"recipeDigest":"d","inputs":{},"referencesObserved":false,"receivedSources":{"a":null}})")
                   .has_value());
}

TEST(RecipePlanRecords, ApplyPlanGoldenWithNullsAndSortedChoices) {
  RecipeApplyPlan plan;
  plan.run_id = "run-1";
  plan.recipe_id = "recipe-1";
  plan.title = "Hat day";
  plan.avatar_name = "Body";
  plan.avatar_global_object_id = "gid";
  plan.plan_digest = "d";
  plan.conflicts = {RecipeApplyConflict{"s2", "Hat.unitypackage", "active", json::Value(true), json::Value(false)}};
  plan.retained_outfits = 1;
  plan.recipe_selection = AssemblySelection{"Assets/Body.prefab", {}};
  plan.targets = {RecipeAvatarTarget{"gid", "Avatar", false}};
  plan.fits = {FitRef{"s2", {}, {}}};
  plan.materials = {RecipeMaterialResolution{"m1", "Body.unitypackage", {}, RecipeMaterialStatus::material_not_owned, {}, {}, {}}};
  plan.material_choices = {{"m2", "s9"}, {"m1", "s1"}};
  plan.recipe_differences = {RecipeDifference{RecipeDifferenceKind::fit_objects_missing, "m2", "b", {}, {}, {}, 0}};
  EXPECT_EQ(compact(plan),
            R"({"runId":"run-1","recipeId":"recipe-1","title":"Hat day","avatarName":"Body","avatarGlobalObjectId":"gid",)"
            R"("planDigest":"d","conflicts":[{"sourceId":"s2","packageName":"Hat.unitypackage","field":"active",)"
            R"("current":true,"incoming":false}],"retainedOutfits":1,"overlayBlocker":null,)"
            R"("recipeSelection":{"avatarPrefab":"Assets/Body.prefab","outfits":[]},)"
            R"("currentSelection":{"avatarPrefab":"","outfits":[]},"targets":[{"globalObjectId":"gid","name":"Avatar","verified":false}],)"
            R"("fits":[{"sourceId":"s2","fitId":null,"name":null}],)"
            R"("materials":[{"materialId":"m1","packageName":"Body.unitypackage","boothProductId":null,)"
            R"("status":"material_not_owned","resolved":null,"candidates":[],"downloadNames":[]}],)"
            R"("materialChoices":{"m1":"s1","m2":"s9"},)"
            R"("recipeDifferences":[{"kind":"fit_objects_missing","materialId":"m2","before":"b","after":null,"rule":null,)"
            R"("paths":[],"count":0}],"canApply":false})");
  EXPECT_EQ(compact(RecipeApplyTarget{"gid", {}, {"s1"}}),
            R"({"avatarGlobalObjectId":"gid","newAvatarKey":null,"writeSourceIds":["s1"]})");
}

TEST(RecipePlanRecords, ShareRecordsAlwaysWriteEveryKey) {
  RecipeSharePlan plan{"recipe-1", 2, "Hat day", {RecipeShareMaterial{"m1", "Body.unitypackage", {}, {}}}, "d"};
  EXPECT_EQ(compact(plan),
            R"({"recipeId":"recipe-1","revision":2,"title":"Hat day","materials":[{"materialId":"m1",)"
            R"("packageName":"Body.unitypackage","candidates":[],"selectedProductId":null}],"planDigest":"d"})");
  RecipeMaterialPlan material_plan{"recipe-1", {}, {}, true, "d"};
  EXPECT_EQ(compact(material_plan), R"({"recipeId":"recipe-1","materials":[],"materialChoices":{},"ready":true,"planDigest":"d"})");
}

TEST(RecipePlanRecords, SummaryHasFourOrNineKeys) {
  RecipeSummary bare{"r1", 1, "T", "2026-01-01T00:00:00.000Z", {}};
  EXPECT_EQ(compact(bare), R"({"recipeId":"r1","revision":1,"title":"T","updatedAt":"2026-01-01T00:00:00.000Z"})");
  RecipeSummary full = bare;
  full.details = RecipeSummaryDetails{"Body", 1, 2, 0, {}};
  const std::string text = compact(full);
  EXPECT_EQ(text,
            R"({"recipeId":"r1","revision":1,"title":"T","updatedAt":"2026-01-01T00:00:00.000Z","avatarName":"Body",)"
            R"("outfitCount":1,"materialCount":2,"packageCount":0,"boothProductIds":[]})");
  auto back = json::from_text<RecipeSummary>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, full);
  EXPECT_FALSE(json::from_text<RecipeSummary>(
                   R"({"recipeId":"r1","revision":1,"title":"T","updatedAt":"u","avatarName":"Body"})")
                   .has_value());
}

TEST(RecipeList, FilterAndPaging) {
  const std::vector<StoredRecipeSummary> stored = {
      {"r3", "Summer HAT", "2026-03", 3}, {"r2", "\xCE\x9C\xCE\x91\xCE\xA3 Coat", "2026-02", 1},
      {"r1", "hat rack", "2026-01", 7}};
  struct Case {
    const char* filter;
    std::size_t offset;
    std::size_t limit;
    std::uint64_t total;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"", 0, 50, 3, {"r3", "r2", "r1"}},
      {"hat", 0, 50, 2, {"r3", "r1"}},
      {"hat", 1, 1, 2, {"r1"}},
      {"hat", 5, 50, 2, {}},
      {"", 0, 1, 3, {"r3"}},
      {"zzz", 0, 50, 0, {}},
      {"\xCE\xBC\xCE\xB1\xCF\x82", 0, 50, 1, {"r2"}},  // Greek capitals with the final sigma
  };
  for (const Case& c : cases) {
    std::vector<StoredRecipeSummary> entries = stored;
    filter_recipe_entries(entries, c.filter);
    RecipeListPage page = page_recipe_entries(entries, c.offset, c.limit);
    EXPECT_EQ(page.total, c.total) << c.filter;
    std::vector<std::string> ids;
    for (const auto& e : page.entries) ids.push_back(e.recipe_id);
    EXPECT_EQ(ids, c.ids) << c.filter << " " << c.offset;
  }
  std::vector<StoredRecipeSummary> one = {stored[0]};
  EXPECT_EQ(compact(page_recipe_entries(one, 0, 50)),
            R"({"total":1,"entries":[{"recipeId":"r3","revision":3,"title":"Summer HAT","updatedAt":"2026-03"}]})");
}

}  // namespace kelm_recipe_records_test
}  // namespace telvo::orchestrator
