// Reading vectors of the shared recipe, its source statements, the stored recipe document and the
// material and difference records, on both reading paths: a parsed value gives the message alone,
// the text gives the same message followed by its position. Repeated keys are the text path's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orchestrator/kelm_production/recipe_plan_records.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/recipe_document_store.hpp"
#include "support/record_reading.hpp"

namespace telvo::orchestrator {
namespace {

using ::telvo::test::ReaderCase;

template <typename T>
void vectors_on_both_paths(const std::vector<ReaderCase>& cases) {
  for (const ReaderCase& c : cases) {
    EXPECT_EQ(::telvo::test::reader_outcome<T>(c.input), c.expected) << c.input;
    const std::string text = ::telvo::test::text_outcome<T>(c.input);
    if (c.expected == "ok") {
      EXPECT_EQ(text, "ok") << c.input;
    } else {
      EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << c.input;
      EXPECT_NE(text.find(" at line "), std::string::npos) << text;
    }
  }
}

template <typename T>
void vectors_on_text_path(const std::vector<ReaderCase>& cases) {
  for (const ReaderCase& c : cases) {
    const std::string text = ::telvo::test::text_outcome<T>(c.input);
    EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << c.input;
  }
}

TEST(RecipeCodecVectors, OutfitsBeyondTheirDefaults) {
  const std::string head = R"({"materialId":"m","prefabPath":"p",)";
  vectors_on_both_paths<RecipeOutfit>({
      {head + R"("toggleName":"t","active":true})", "missing field `mode`"},
      {head + R"("mode":"merge_armature","bone":"","toggleName":"t"})", "missing field `active`"},
      {R"({"MaterialId":"m"})",
       "unknown field `MaterialId`, expected one of `materialId`, `prefabPath`, `prefabGuid`, `mode`, `bone`, "
       "`toggleName`, `active`, `saved`, `group`"},
      {R"(["m","p","g","merge_armature","","t"])", "invalid length 6, expected struct RecipeOutfit with 9 elements"},
      {R"({"materialId":"m","prefabPath":"p","mode":"attach_to_bone","bone":"Head","toggleName":"t","active":1})",
       "invalid type: integer `1`, expected a boolean"},
  });
  vectors_on_text_path<RecipeOutfit>({
      {head + R"("mode":"merge_armature","bone":"","bone":"","toggleName":"t","active":true})", "duplicate field `bone`"},
  });
  vectors_on_both_paths<std::vector<RecipeOutfit>>({
      {"[]", "ok"},
      {"[" + head + R"("mode":"merge_armature","bone":"","toggleName":"t","active":true},)" + head +
           R"("mode":"merge_armature","bone":"","toggleName":"t","active":true,"sourceId":"s"}])",
       "unknown field `sourceId`, expected one of `materialId`, `prefabPath`, `prefabGuid`, `mode`, `bone`, "
       "`toggleName`, `active`, `saved`, `group`"},
      {"{}", "invalid type: map, expected a sequence"},
  });
  // Nine keys in their order with everything given, six with the defaults; both read back.
  const RecipeOutfit full{{BindingMode::attach_to_bone, "Head", "Hat", false, false, "hats"}, "m", "p", "g"};
  const RecipeOutfit bare{{BindingMode::merge_armature, "", "", true, true, ""}, "m", "p", {}};
  EXPECT_EQ(::telvo::test::compact(full),
            R"({"materialId":"m","prefabPath":"p","prefabGuid":"g","mode":"attach_to_bone","bone":"Head",)"
            R"("toggleName":"Hat","active":false,"saved":false,"group":"hats"})");
  EXPECT_EQ(::telvo::test::compact(bare), R"({"materialId":"m","prefabPath":"p","mode":"merge_armature","bone":"","toggleName":"","active":true})");
  for (const RecipeOutfit& outfit : {full, bare}) EXPECT_EQ(::telvo::test::read_value<RecipeOutfit>(::telvo::test::compact(outfit)), outfit);
  EXPECT_EQ(::telvo::test::read_value<RecipeOutfit>(head + R"("mode":"merge_armature","bone":"","toggleName":"","active":true,"saved":true,"group":""})"),
            bare);
  EXPECT_NE(::telvo::test::text_outcome<RecipeOutfit>(head + R"("mode":1,"bone":"","toggleName":"","active":true})"), "ok");
}

constexpr char kStatementMismatch[] = "data did not match any variant of untagged enum RecipeSourceStatement";

TEST(RecipeCodecVectors, SourceStatements) {
  vectors_on_both_paths<RecipeSourceStatement>({
      {R"("123")", "ok"},
      {"123", kStatementMismatch},
      {"null", kStatementMismatch},
      {"true", kStatementMismatch},
      {R"({"boothProductId":"1"})", "ok"},
      {R"({"boothProductId":"1","shopName":"Shop"})", "ok"},
      {R"({"boothProductId":"1","shopName":null})", kStatementMismatch},
      {R"({"boothProductId":"1","shop":"S"})", kStatementMismatch},
      {R"({"shopName":"S"})", kStatementMismatch},
      {R"({"boothProductId":1})", kStatementMismatch},
      {R"(["1"])", "ok"},
      {R"(["1","Shop"])", "ok"},
      {"[]", kStatementMismatch},
      {R"(["1","Shop","x"])", kStatementMismatch},
  });
  // A repeated key fails the object attempt, and with it the statement.
  vectors_on_text_path<RecipeSourceStatement>({
      {R"({"boothProductId":"1","boothProductId":"2"})", kStatementMismatch},
      {R"({"boothProductId":"1","shopName":"a","shopName":"b"})", kStatementMismatch},
  });
  EXPECT_EQ(::telvo::test::read_value<RecipeSourceStatement>(R"(["1","Shop"])"),
            RecipeSourceStatement(BoothRecipeSource{"1", std::string("Shop")}));
  EXPECT_EQ(::telvo::test::read_value<RecipeSourceStatement>(R"(["1"])"), RecipeSourceStatement(BoothRecipeSource{"1", {}}));
  EXPECT_EQ(::telvo::test::compact(::telvo::test::read_value<RecipeSourceStatement>(R"({"boothProductId":"1"})")),
            R"({"boothProductId":"1"})");
  EXPECT_EQ(::telvo::test::compact(::telvo::test::read_value<RecipeSourceStatement>(R"("7")")), R"("7")");
}

constexpr char kVectorRecipe[] =
    R"({"formatVersion":"0.5","recipeId":"r","title":"T","editorVersion":"e","materials":[],)"
    R"("avatar":{"materialId":"m","prefabPath":"p"},"outfits":[],"packages":{}})";

TEST(RecipeCodecVectors, SharedRecipe) {
  const std::string recipe = kVectorRecipe;
  vectors_on_both_paths<SharedRecipe>({
      {R"({"formatVersion":"0.5","recipe":)" + recipe + R"(,"sources":{}})", "ok"},
      {R"({"formatVersion":"0.5","recipe":)" + recipe + R"(,"sources":{"b":"2","a":{"boothProductId":"1"}}})", "ok"},
      {R"({"formatVersion":"0.5","recipe":)" + recipe + R"(,"sources":{},"x":1})",
       "unknown field `x`, expected one of `formatVersion`, `recipe`, `sources`"},
      {R"({"formatVersion":"0.5","recipe":)" + recipe + "}", "missing field `sources`"},
      {R"({"sources":{}})", "missing field `formatVersion`"},
      {R"({"formatVersion":"0.5","recipe":)" + recipe + R"(,"sources":{"a":5}})", kStatementMismatch},
      {R"({"formatVersion":"0.5","recipe":)" + recipe + R"(,"sources":[]})", "invalid type: sequence, expected a map"},
      {R"({"formatVersion":5})", "invalid type: integer `5`, expected a string"},
      {R"(["0.5",)" + recipe + R"(,{}])", "ok"},
      {R"(["0.5",)" + recipe + "]", "invalid length 2, expected struct SharedRecipe with 3 elements"},
      {"5", "invalid type: integer `5`, expected struct SharedRecipe"},
  });
  // An element past the third: the value path counts it, the text path finds it trailing.
  const std::string four = R"(["0.5",)" + recipe + R"(,{},1])";
  EXPECT_EQ(::telvo::test::reader_outcome<SharedRecipe>(four), "invalid length 4, expected fewer elements in array");
  vectors_on_text_path<SharedRecipe>({
      {four, "trailing characters"},
      {R"({"formatVersion":"0.5","formatVersion":"0.5"})", "duplicate field `formatVersion`"},
  });
  // The later statement of a repeated key wins; the map is written in key order.
  const std::string repeated = R"({"formatVersion":"0.5","recipe":)" + recipe + R"(,"sources":{"b":"2","a":"1","b":"3"}})";
  auto from_text = json::from_slice<SharedRecipe>(repeated);
  ASSERT_TRUE(from_text.has_value()) << from_text.error().to_string();
  EXPECT_EQ(from_text->sources.at("b"), RecipeSourceStatement(std::string("3")));
  EXPECT_EQ(::telvo::test::read_value<SharedRecipe>(repeated), *from_text);
  const std::string written = ::telvo::test::compact(*from_text);
  EXPECT_NE(written.find(R"("sources":{"a":"1","b":"3"})"), std::string::npos) << written;
}

TEST(RecipeCodecVectors, StoredRecipeDocumentReader) {
  const std::vector<ReaderCase> cases = {
      {R"({"recipe":5,"revision":1,"updatedAt":"t"})", "ok"},
      {R"({"recipe":null,"revision":0,"updatedAt":"t"})", "ok"},
      {R"({"newer":{"a":[1]},"recipe":{},"revision":1,"updatedAt":"t","later":null})", "ok"},
      {R"({"recipe":{},"revision":-1,"updatedAt":"t"})", "invalid value: integer `-1`, expected u64"},
      {R"({"recipe":{},"revision":1.5,"updatedAt":"t"})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"recipe":{},"revision":"1","updatedAt":"t"})", "invalid type: string \"1\", expected u64"},
      {R"({"recipe":{},"revision":1,"updatedAt":null})", "invalid type: null, expected a string"},
      {R"({"revision":1,"updatedAt":"t"})", "missing field `recipe`"},
      {R"({"recipe":{},"updatedAt":"t"})", "missing field `revision`"},
      {R"({"recipe":{},"revision":1})", "missing field `updatedAt`"},
      {R"([{},1,"t"])", "ok"},
      {R"([{},1])", "invalid length 2, expected struct StoredRecipeDocument with 3 elements"},
      {R"([{},1,"t",2])", "trailing characters"},
      {R"("doc")", "invalid type: string \"doc\", expected struct StoredRecipeDocument"},
      {R"({"recipe":{},"revision":1,"revision":2,"updatedAt":"t"})", "duplicate field `revision`"},
  };
  for (const ReaderCase& c : cases) {
    auto read = decode_stored_recipe_document(c.input);
    if (c.expected == "ok") {
      EXPECT_TRUE(read.has_value()) << c.input << ": " << read.error().to_string();
      continue;
    }
    ASSERT_FALSE(read.has_value()) << c.input;
    EXPECT_EQ(read.error().to_string().substr(0, c.expected.size()), c.expected) << c.input;
    EXPECT_NE(read.error().to_string().find(" at line "), std::string::npos) << read.error().to_string();
  }
  // The recipe is kept as held, member order included, and written back so.
  auto held = decode_stored_recipe_document(R"({"recipe":{"z":1,"a":[true]},"x":0,"revision":3,"updatedAt":"t"})");
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(::telvo::test::compact(*held), R"({"recipe":{"z":1,"a":[true]},"revision":3,"updatedAt":"t"})");
}

constexpr char kVectorPackage[] = R"({"sourceId":"s","packageName":"p","sha256":"h"})";

TEST(RecipeCodecVectors, MaterialPackagesAndResolutions) {
  vectors_on_both_paths<MaterialPackage>({
      {kVectorPackage, "ok"},
      {R"({"sourceId":"s","packageName":"p"})", "missing field `sha256`"},
      {R"({"packageName":"p"})", "missing field `sourceId`"},
      {R"(["s","p"])", "invalid length 2, expected struct MaterialPackage with 3 elements"},
      {"null", "invalid type: null, expected struct MaterialPackage"},
  });
  const std::string package = kVectorPackage;
  const std::string head = R"({"materialId":"m","packageName":"p",)";
  vectors_on_both_paths<RecipeMaterialResolution>({
      {head + R"("status":"ready","candidates":[],"downloadNames":[]})", "ok"},
      {head + R"("boothProductId":null,"status":"ready","resolved":null,"candidates":[],"downloadNames":[]})", "ok"},
      {head + R"("boothProductId":"1","status":"ready","resolved":)" + package + R"(,"candidates":[)" + package +
           R"(],"downloadNames":["a"]})",
       "ok"},
      {head + R"("status":"ready","candidates":[],"downloadNames":[],"extra":1})",
       "unknown field `extra`, expected one of `materialId`, `packageName`, `boothProductId`, `status`, `resolved`, "
       "`candidates`, `downloadNames`"},
      {head + R"("status":{"material_not_owned":null},"candidates":[],"downloadNames":[]})", "ok"},
      {head + R"("status":"Ready","candidates":[],"downloadNames":[]})",
       "unknown variant `Ready`, expected one of `ready`, `material_choice_required`, `material_not_downloaded`, "
       "`material_not_owned`, `material_missing`"},
      {head + R"("status":"ready","candidates":null,"downloadNames":[]})", "invalid type: null, expected a sequence"},
      {head + R"("status":"ready","downloadNames":[]})", "missing field `candidates`"},
      {head + R"("candidates":[],"downloadNames":[]})", "missing field `status`"},
      {R"(["m","p",null,"ready",null,[],[]])", "ok"},
      {R"(["m","p",null,"ready",null,[]])", "invalid length 6, expected struct RecipeMaterialResolution with 7 elements"},
      {R"(["m","p"])", "invalid length 2, expected struct RecipeMaterialResolution with 7 elements"},
  });
  vectors_on_text_path<RecipeMaterialResolution>({
      {head + R"("status":"ready","status":"ready","candidates":[],"downloadNames":[]})", "duplicate field `status`"},
  });
  // Nulls and absent keys read alike and are written as null.
  const RecipeMaterialResolution bare =
      ::telvo::test::read_value<RecipeMaterialResolution>(head + R"("status":"material_not_owned","candidates":[],"downloadNames":[]})");
  EXPECT_EQ(bare, ::telvo::test::read_value<RecipeMaterialResolution>(R"(["m","p",null,{"material_not_owned":null},null,[],[]])"));
  EXPECT_EQ(::telvo::test::compact(bare),
            R"({"materialId":"m","packageName":"p","boothProductId":null,"status":"material_not_owned","resolved":null,)"
            R"("candidates":[],"downloadNames":[]})");

  vectors_on_both_paths<std::vector<RecipeMaterialResolution>>({
      {"[]", "ok"},
      {"null", "invalid type: null, expected a sequence"},
  });
}

TEST(RecipeCodecVectors, RecipeDifferences) {
  const std::string head = R"({"kind":"fit_objects_missing","materialId":"m","before":"b",)";
  vectors_on_both_paths<RecipeDifference>({
      {head + R"("paths":["a/b"],"count":1})", "ok"},
      {head + R"("after":"x","rule":"guid","paths":[],"count":0})", "ok"},
      {head + R"("after":null,"rule":null,"paths":[],"count":0})", "ok"},
      {head + R"("paths":[],"count":-1})", "invalid value: integer `-1`, expected u64"},
      {head + R"("paths":[],"count":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {head + R"("paths":[]})", "missing field `count`"},
      {head + R"("count":0})", "missing field `paths`"},
      {R"({"kind":"prefab_moved"})",
       "unknown variant `prefab_moved`, expected one of `material_file_changed`, `prefab_mapped`, `prefab_missing`, "
       "`fit_objects_missing`, `lighting_material_missing`"},
      {R"(["prefab_mapped","m","b","x","guid",[],0])", "ok"},
      {R"(["prefab_mapped","m","b",[],0])", "invalid type: sequence, expected a string"},
      {R"(["prefab_mapped","m","b"])", "invalid length 3, expected struct RecipeDifference with 7 elements"},
  });
  vectors_on_text_path<RecipeDifference>({
      {head + R"("paths":[],"paths":[],"count":0})", "duplicate field `paths`"},
  });
  EXPECT_EQ(::telvo::test::compact(::telvo::test::read_value<RecipeDifference>(head + R"("paths":[],"count":2})")),
            R"({"kind":"fit_objects_missing","materialId":"m","before":"b","after":null,"rule":null,"paths":[],"count":2})");
}

}  // namespace
}  // namespace telvo::orchestrator
