// Reading of the recipe records through their tables: object and array forms mixed across
// levels, presence and null rules, unknown keys, and the error texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orchestrator/kelm_production/recipe_records.hpp"
#include "support/record_reading.hpp"

namespace telvo::orchestrator {
namespace kelm_recipe_reading_test {

using telvo::test::reader_outcome;
using telvo::test::ReaderCase;

constexpr char kOutfit7[] = R"(["m1","Assets/Hat.prefab","guid","merge_armature","","Hat",true])";

TEST(RecipeOutfitRead, DefaultsAndArrayLengths) {
  const RecipeOutfit from_array = telvo::test::read_value<RecipeOutfit>(kOutfit7);
  const RecipeOutfit from_object = telvo::test::read_value<RecipeOutfit>(
      R"({"materialId":"m1","prefabPath":"Assets/Hat.prefab","prefabGuid":"guid","mode":"merge_armature","bone":"",
          "toggleName":"Hat","active":true})");
  EXPECT_EQ(from_array, from_object);
  EXPECT_TRUE(from_array.saved);
  EXPECT_EQ(from_array.group, "");
  EXPECT_EQ(from_array.prefab_guid, "guid");

  const std::vector<ReaderCase> cases = {
      {R"(["m1","p"])", "invalid length 3, expected struct RecipeOutfit with 9 elements"},
      {R"(["m1","p",null,"merge_armature","","t",true,false,"g"])", "invalid type: null, expected a string"},
      {R"(["m1","p","guid","merge_armature","","t",true,false,"g"])", "ok"},
      {R"(["m1","p","guid","merge_armature","","t",true,false,"g",1])",
       "invalid length 10, expected fewer elements in array"},
      {R"({"materialId":"m","prefabPath":"p","prefabGuid":null,"mode":"merge_armature","bone":"","toggleName":"t","active":true})",
       "invalid type: null, expected a string"},
      {R"({"materialId":"m","prefabPath":"p","mode":"merge_armature","bone":"","toggleName":"t","active":true,"saved":null})",
       "invalid type: null, expected a boolean"},
      {R"({"materialId":"m","prefabPath":"p","mode":{"attach_to_bone":null},"bone":"Head","toggleName":"t","active":false})", "ok"},
      {R"({"materialId":"m","prefabPath":"p","mode":{"attach_to_bone":true},"bone":"","toggleName":"t","active":true})",
       "invalid type: boolean `true`, expected unit"},
      {R"({"materialId":"m","prefabPath":"p","mode":{},"bone":"","toggleName":"t","active":true})",
       "invalid value: map, expected map with a single key"},
      {R"({"materialId":"m","prefabPath":"p","mode":{"a":null,"b":null},"bone":"","toggleName":"t","active":true})",
       "invalid value: map, expected map with a single key"},
      {R"({"materialId":"m","prefabPath":"p","mode":1,"bone":"","toggleName":"t","active":true})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"materialId":"m","prefabPath":"p","mode":"Merge_armature","bone":"","toggleName":"t","active":true})",
       "unknown variant `Merge_armature`, expected `merge_armature` or `attach_to_bone`"},
  };
  for (const ReaderCase& c : cases) EXPECT_EQ(reader_outcome<RecipeOutfit>(c.input), c.expected) << c.input;
  EXPECT_EQ(telvo::test::read_value<RecipeOutfit>(cases[6].input).mode, BindingMode::attach_to_bone);
}

TEST(RecipePartsRead, FollowTheirTables) {
  const std::vector<ReaderCase> prefabs = {
      {R"(["m","p"])", "ok"},
      {R"(["m"])", "invalid length 1, expected struct RecipePrefab with 3 elements"},
      {R"({"materialId":"m","prefabPath":"p","PrefabGuid":"g"})",
       "unknown field `PrefabGuid`, expected one of `materialId`, `prefabPath`, `prefabGuid`"},
  };
  for (const ReaderCase& c : prefabs) EXPECT_EQ(reader_outcome<RecipePrefab>(c.input), c.expected) << c.input;

  const std::vector<ReaderCase> materials = {
      {R"(["m","pkg","sha256:a"])", "ok"},
      {R"(["m","pkg","sha256:a","booth:1"])", "ok"},
      {R"(["m","pkg","sha256:a",null])", "invalid type: null, expected a string"},
      {R"({"id":"m","packageName":"pkg","sha256":"s","boothProductId":null})", "invalid type: null, expected a string"},
  };
  for (const ReaderCase& c : materials) EXPECT_EQ(reader_outcome<RecipeMaterial>(c.input), c.expected) << c.input;

  const std::vector<ReaderCase> lightings = {
      {"[]", "invalid length 1, expected struct RecipeLighting with 4 elements"},
      {R"(["m1","Body","0.1","1.0"])", "ok"},
      {R"({"material":"Body","min":"0","max":"1"})", "ok"},
      {R"({"materialId":null,"material":"Body","min":"0","max":"1"})", "invalid type: null, expected a string"},
  };
  for (const ReaderCase& c : lightings) EXPECT_EQ(reader_outcome<RecipeLighting>(c.input), c.expected) << c.input;

  const std::vector<ReaderCase> adjustments = {
      {R"({"lighting":[],"sdkFixes":["fix"]})", "ok"},
      {R"([[],[]])", "ok"},
      {R"([[]])", "invalid length 1, expected struct RecipeAdjustments with 4 elements"},
      {R"({"lighting":[],"sdkFixes":[],"fits":null})", "invalid type: null, expected a sequence"},
      {R"({"lighting":[],"sdkFixes":[1]})", "invalid type: integer `1`, expected a string"},
  };
  for (const ReaderCase& c : adjustments) {
    EXPECT_EQ(reader_outcome<RecipeAdjustments>(c.input), c.expected) << c.input;
  }
  const RecipeAdjustments a = telvo::test::read_value<RecipeAdjustments>(adjustments[0].input);
  EXPECT_TRUE(a.fits.empty());
  EXPECT_FALSE(a.optimizer);

  const std::vector<ReaderCase> fits = {
      {R"({"objects":[]})", "missing field `materialId`"},
      {R"({})", "missing field `materialId`"},
      {R"(["m",[]])", "ok"},
      {R"(["m"])", "invalid length 1, expected struct RecipeFit with 2 elements"},
  };
  for (const ReaderCase& c : fits) EXPECT_EQ(reader_outcome<RecipeFit>(c.input), c.expected) << c.input;
}

TEST(FitRead, VectorsAndRotationsAreFloats) {
  EXPECT_EQ(telvo::test::read_value<FitVec3>(R"({"x":1,"y":-2,"z":0.5})"), (FitVec3{1.0, -2.0, 0.5}));
  const std::vector<ReaderCase> vectors = {
      {R"({"x":"1","y":0,"z":0})", "invalid type: string \"1\", expected f64"},
      {R"({"x":1,"y":0})", "missing field `z`"},
      {R"([1,2])", "invalid length 2, expected struct FitVec3 with 3 elements"},
      {R"([1,2,3,4])", "invalid length 4, expected fewer elements in array"},
      {R"({"x":1,"y":0,"z":0,"w":1})", "unknown field `w`, expected one of `x`, `y`, `z`"},
  };
  for (const ReaderCase& c : vectors) EXPECT_EQ(reader_outcome<FitVec3>(c.input), c.expected) << c.input;
  const std::vector<ReaderCase> quats = {
      {R"({"x":0,"y":0,"z":0})", "missing field `w`"},
      {R"({"x":0,"y":0,"z":0,"W":1})", "unknown field `W`, expected one of `x`, `y`, `z`, `w`"},
      {R"([0,0,0,1])", "ok"},
  };
  for (const ReaderCase& c : quats) EXPECT_EQ(reader_outcome<FitQuat>(c.input), c.expected) << c.input;

  auto object = json::from_value<FitObject>(telvo::test::parse(R"(["Armature/Hips",[0,1,2],[0,0,0,1],[1,1,1]])"));
  ASSERT_TRUE(object);
  EXPECT_EQ(*object, (FitObject{"Armature/Hips", {0, 1, 2}, {0, 0, 0, 1}, {1, 1, 1}}));
  EXPECT_EQ(reader_outcome<FitObject>(R"({"localPosition":[0,0,0]})"), "missing field `path`");
  EXPECT_EQ(reader_outcome<FitObject>("null"), "invalid type: null, expected struct FitObject");
  EXPECT_TRUE(json::from_value<FitVec3>(telvo::test::parse("[1,2,3]")));
  EXPECT_TRUE(json::from_value<FitQuat>(telvo::test::parse("[1,2,3,4]")));
}

constexpr char kRecipeHead[] =
    R"("formatVersion":"1","recipeId":"r","title":"T","editorVersion":"2022.3.22f1",)"
    R"("materials":[["m1","pkg","sha256:a"]],"avatar":["m1","Assets/Avatar.prefab","guid"],)";

TEST(ProductionRecipeRead, ReadsFormsMixedAcrossLevels) {
  const std::string recipe = std::string("{") + kRecipeHead +
                             R"("outfits":[)" + kOutfit7 + R"(],"packages":{"b":"2","a":"1"},)"
                             R"("adjustments":{"lighting":[],"sdkFixes":[],"fits":[["m1",[["o",[0,0,0],[0,0,0,1],[1,1,1]]]]]}})";
  auto r = json::from_value<ProductionRecipe>(telvo::test::parse(recipe));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->avatar, (RecipePrefab{"m1", "Assets/Avatar.prefab", "guid"}));
  ASSERT_EQ(r->packages.size(), 2u);
  EXPECT_EQ(r->packages.begin()->first, "a");
  ASSERT_TRUE(r->adjustments);
  ASSERT_EQ(r->adjustments->fits.size(), 1u);
  EXPECT_EQ(r->adjustments->fits[0].objects[0].local_scale, (FitVec3{1, 1, 1}));

  const std::string base = std::string("{") + kRecipeHead + R"("outfits":[],"packages":{})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {base + "}", "ok"},
      {base + R"(,"adjustments":null})", "ok"},
      {std::string("{") + kRecipeHead + R"("outfits":[]})", "missing field `packages`"},
      {R"({"formatVersion":"1","recipeId":"r"})", "missing field `title`"},
      {std::string("{") + kRecipeHead + R"("outfits":[],"packages":[]})", "invalid type: sequence, expected a map"},
      {std::string("{") + kRecipeHead + R"("outfits":[],"packages":{"a":1}})", "invalid type: integer `1`, expected a string"},
      {std::string("{") + kRecipeHead + R"("outfits":null,"packages":{}})", "invalid type: null, expected a sequence"},
      {base + R"(,"Adjustments":null})",
       "unknown field `Adjustments`, expected one of `formatVersion`, `recipeId`, `title`, `editorVersion`, "
       "`materials`, `avatar`, `outfits`, `packages`, `adjustments`"},
      {R"(["1","r","T","e",[],["m","p"],[],{}])", "ok"},
      {R"(["1","r","T","e",[],["m","p"],[],{},null])", "ok"},
      {R"(["1","r","T","e",[],["m","p"],[]])", "invalid length 7, expected struct ProductionRecipe with 9 elements"},
      {R"(["1","r","T","e",[],["m","p"],[],{},null,1])", "invalid length 10, expected fewer elements in array"},
      {"[]", "invalid length 0, expected struct ProductionRecipe with 9 elements"},
      {"true", "invalid type: boolean `true`, expected struct ProductionRecipe"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(reader_outcome<ProductionRecipe>(input), expected) << input;
  }
  EXPECT_EQ(telvo::test::read_value<ProductionRecipe>(R"(["1","r","T","e",[],["m","p"],[],{}])").adjustments,
            std::nullopt);
}

TEST(ProductionRecipeRead, TextPathRefusesARepeatedKey) {
  const std::string text = std::string("{") + kRecipeHead +
                           R"("outfits":[],"packages":{},"adjustments":null,"adjustments":null})";
  auto r = json::from_slice<ProductionRecipe>(text);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message == "duplicate field `adjustments`") << r.error().to_string();
}

// Both reading paths accept and refuse the same documents with the same messages (the text path
// adds the position); only a repeated record key is the text path's own refusal, while a text map
// keeps the later value of a repeated key on both paths.
TEST(ProductionRecipeRead, BothPathsAgree) {
  const std::string base = std::string("{") + kRecipeHead + R"("outfits":[)" + kOutfit7 + "],";
  const std::vector<ReaderCase> cases = {
      {base + R"("packages":{"b":"2","a":"1"}})", "ok"},
      {base + R"("packages":{},"adjustments":null})", "ok"},
      {base + R"("packages":{},"extra":1})",
       "unknown field `extra`, expected one of `formatVersion`, `recipeId`, `title`, `editorVersion`, "
       "`materials`, `avatar`, `outfits`, `packages`, `adjustments`"},
      {base + R"("packages":5})", "invalid type: integer `5`, expected a map"},
      {R"({"formatVersion":0.6})", "invalid type: floating point `0.6`, expected a string"},
      {R"({"recipeId":"r"})", "missing field `formatVersion`"},
      {R"("recipe")", "invalid type: string \"recipe\", expected struct ProductionRecipe"},
      {R"(["1","r","T","e",[["m","p","s",""]],["m","p"],[],{}])", "ok"},
  };
  for (const ReaderCase& c : cases) {
    EXPECT_EQ(reader_outcome<ProductionRecipe>(c.input), c.expected) << c.input;
    const std::string text = telvo::test::text_outcome<ProductionRecipe>(c.input);
    EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << c.input;
    if (c.expected != "ok") {
      EXPECT_NE(text.find(" at line "), std::string::npos) << text;
    }
  }
  const std::string repeated = base + R"("packages":{"a":"1","a":"2"}})";
  auto from_text = json::from_slice<ProductionRecipe>(repeated);
  ASSERT_TRUE(from_text) << from_text.error().to_string();
  EXPECT_EQ(from_text->packages.at("a"), "2");
  EXPECT_EQ(telvo::test::read_value<ProductionRecipe>(repeated).packages.at("a"), "2");
  const ProductionRecipe empty_product = telvo::test::read_value<ProductionRecipe>(cases.back().input);
  EXPECT_EQ(empty_product.materials[0].booth_product_id, std::string());
}

}  // namespace kelm_recipe_reading_test
}  // namespace telvo::orchestrator
