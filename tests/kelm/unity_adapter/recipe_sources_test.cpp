// Recipe materials against the library: candidates with proven digests, the shop name of a
// product, the products behind a recipe's packages and the exact originals a recipe needs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acquisition/zip_test_support.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "core/json_codec.hpp"
#include "core/sha256.hpp"
#include "kelm/unity_adapter/material_fixture.hpp"
#include "kelm/unity_adapter/recipe_sources.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "support/kelm_recipe_fixture.hpp"

namespace telvo::kelm::test {
namespace {

namespace fs = std::filesystem;
namespace o = orchestrator;

o::RecipeMaterial material(std::string id, std::string package, std::string bytes,
                           std::optional<std::string> product = std::nullopt) {
  return o::RecipeMaterial{std::move(id), std::move(package), core::sha256_hex(bytes), std::move(product)};
}

// A valid saved recipe whose two materials are the packages given (ids kept).
o::ProductionRecipe recipe_of(const o::RecipeMaterial& first, const o::RecipeMaterial& second) {
  o::ProductionRecipe recipe =
      *json::from_text<o::ProductionRecipe>(telvo::testing::kelm_recipe_text("r-1", std::string(64, 'd')));
  const o::RecipeMaterial* given[] = {&first, &second};
  for (std::size_t i = 0; i < 2; ++i) {
    recipe.materials[i].package_name = given[i]->package_name;
    recipe.materials[i].sha256 = given[i]->sha256;
    recipe.materials[i].booth_product_id = given[i]->booth_product_id;
  }
  return recipe;
}

class RecipeSourcesTest : public MaterialFixture {
 protected:
  // A raw update of a copy's recorded digest.
  void set_recorded_digest(const std::string& copy_id, const std::string& digest) {
    bdl_store::test::exec_sql(raw(), "PRAGMA foreign_keys = OFF");
    bdl_store::test::exec_sql(raw(), "UPDATE artifact_copies SET artifact_sha256 = '" + digest +
                                         "' WHERE copy_id = '" + copy_id + "'");
  }
};

TEST_F(RecipeSourcesTest, CandidatesAreVerifiedAndResolved) {
  const std::string item = add_item("Outfits", "downloaded_material");
  const bdl_store::ArtifactCopy shirt = add_copy(item, "Shirt.unitypackage", "shirt");
  add_copy(item, "Other.unitypackage", "other");
  const fs::path zip = warehouse_ / item / "pack.zip";
  write_zip_member(zip, "Hat.unitypackage", "hat");
  record_copy(item, "pack.zip", zip);

  const o::ProductionRecipe recipe =
      recipe_of(material("m1", "Shirt.unitypackage", "shirt"), material("m2", "Hat.unitypackage", "hat"));
  auto resolved = find_recipe_material_candidates(materials_, recipe, {});
  ASSERT_TRUE(resolved.has_value()) << o::kelm_error_detail(resolved.error()) << resolved.error().code;
  ASSERT_EQ(resolved->size(), 2u);
  for (const o::RecipeMaterialResolution& r : *resolved) {
    EXPECT_EQ(r.status, o::RecipeMaterialStatus::ready) << r.material_id;
    ASSERT_TRUE(r.resolved) << r.material_id;
  }
  EXPECT_EQ((*resolved)[0].resolved->source_id, shirt.copy_id);
  EXPECT_EQ((*resolved)[1].resolved->sha256, core::sha256_hex(std::string("hat")));
  // The archive member's digest was stored and is listed from now on.
  auto listed = list_local_production_sources(materials_);
  ASSERT_TRUE(listed.has_value());
  for (const LocalSource& s : *listed) EXPECT_TRUE(s.source.sha256) << s.source.name;
}

TEST_F(RecipeSourcesTest, DoublePrefixedRecordedDigestStillMatches) {
  const std::string item = add_item("Outfits", "downloaded_material");
  const bdl_store::ArtifactCopy shirt = add_copy(item, "Shirt.unitypackage", "shirt");
  set_recorded_digest(shirt.copy_id, "sha256:sha256:" + core::sha256_hex(std::string("shirt")));
  materials_.source_cache.key.reset();
  add_copy(item, "Hat.unitypackage", "hat");
  const o::ProductionRecipe recipe =
      recipe_of(material("m1", "Shirt.unitypackage", "shirt"), material("m2", "Hat.unitypackage", "hat"));
  auto resolved = find_recipe_material_candidates(materials_, recipe, {});
  ASSERT_TRUE(resolved.has_value()) << o::kelm_error_detail(resolved.error());
  ASSERT_TRUE((*resolved)[0].resolved);
  EXPECT_EQ((*resolved)[0].resolved->source_id, shirt.copy_id);
}

TEST_F(RecipeSourcesTest, ShopNameIsReturnedOnlyWhenUsable) {
  struct Case {
    std::string native;
    std::optional<std::string> shop;
    std::string asked;
    std::optional<std::string> expected;
  };
  const std::string long_name(240, 'x');
  const Case cases[] = {
      {"123", "Shop", "123", "Shop"},
      {"124", "Shop", "0124", std::nullopt},
      {"125", long_name, "125", long_name},
      {"126", long_name + "x", "126", std::nullopt},
      {"127", "  Spaced  ", "127", "  Spaced  "},
      {"128", "   ", "128", std::nullopt},
      {"129", "Bad\x07", "129", std::nullopt},
      {"130", std::nullopt, "130", std::nullopt},
  };
  for (const Case& c : cases) {
    bdl_store::ProductObservation product = bdl_store::test::observation(c.native);
    product.shop_name = c.shop;
    record(product);
  }
  for (const Case& c : cases) {
    auto name = look_up_library_product(materials_, c.asked);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, c.expected) << c.asked;
  }
}

TEST_F(RecipeSourcesTest, ProductNumbersFollowTheMatchingOriginalCopies) {
  record(bdl_store::test::observation("777"));
  const std::string item = add_item("Outfits", "downloaded_material");
  const bdl_store::ArtifactCopy shirt = add_copy(item, "Shirt.unitypackage", "shirt");
  ASSERT_TRUE(bdl_store::insert_artifact_mapping(*store_, shirt.artifact_sha256, "booth:777", std::nullopt,
                                                 std::nullopt, kNow)
                  .has_value());
  add_copy(add_item("Empty", "downloaded_material"), "Pants.unitypackage", "pants");
  const std::vector<o::RecipeMaterial> materials = {material("m1", "Shirt.unitypackage", "shirt"),
                                                    material("m2", "Pants.unitypackage", "pants"),
                                                    material("m3", "Hat.unitypackage", "hat"),
                                                    material("m4", "X.unitypackage", "nothing")};
  const std::map<std::string, std::string> used = {{"m3", shirt.copy_id + "-" + std::string(24, 'z')},
                                                   {"m4", shirt.copy_id + "-" + std::string(23, 'z')}};
  auto found = identify_imported_material(materials_, materials, used);
  ASSERT_TRUE(found.has_value()) << o::kelm_error_detail(found.error());
  const std::map<std::string, std::vector<std::string>> expected = {
      {"m1", {"777"}}, {"m2", {}}, {"m3", {"777"}}};
  EXPECT_EQ(*found, expected);
}

TEST(BoothProductNumber, AcceptsOnlyShortDigitRunsWithoutLeadingZero) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"booth:1", "1"},
      {"booth:12345678901234567890", "12345678901234567890"},
      {"booth:123456789012345678901", std::nullopt},
      {"booth:0123", std::nullopt},
      {"booth:12a", std::nullopt},
      {"booth:", std::nullopt},
      {"gumroad:12", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(booth_product_number(c.first), c.second) << c.first;
}

TEST_F(RecipeSourcesTest, MissingOriginalsAreNamedInRecipeOrder) {
  const std::string item = add_item("Outfits", "downloaded_material");
  const bdl_store::ArtifactCopy shirt = add_copy(item, "Shirt.unitypackage", "shirt");
  const fs::path zip = warehouse_ / item / "pack.zip";
  write_zip_member(zip, "Folder/Hat.unitypackage", "a different hat");
  record_copy(item, "pack.zip", zip);

  const std::vector<o::RecipeMaterial> ok = {material("m1", "Shirt.unitypackage", "shirt")};
  auto chosen = check_recipe_material_sources(materials_, ok);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, (std::map<std::string, std::string>{{"m1", shirt.copy_id}}));

  const std::vector<o::RecipeMaterial> missing = {material("m1", "Shirt.unitypackage", "shirt"),
                                                  material("m2", "Hat.unitypackage", "hat"),
                                                  material("m3", "Hat.unitypackage", "hat")};
  auto refused = check_recipe_material_sources(materials_, missing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "telvo.kelm_production.recipe_material_missing");
  EXPECT_EQ(o::kelm_error_detail(refused.error()),
            "Supply these exact original packages in the library, then retry: Hat.unitypackage, Hat.unitypackage");
}

}  // namespace
}  // namespace telvo::kelm::test
