// The recipe header check: which recipes it accepts, and for the refused ones, which message.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_recipe/recipe_header.hpp"

namespace telvo::orchestrator {
namespace {

const std::string kSha(64, 'a');
const std::string kOtherSha(64, 'b');

ProductionRecipe valid_recipe() {
  ProductionRecipe recipe;
  recipe.format_version = "0.5";
  recipe.recipe_id = "line-1";
  recipe.title = "Summer line";
  recipe.editor_version = "2022.3.22f1";
  recipe.materials = {{"avatar", "Avatar.unitypackage", kSha, "123"}, {"dress", "Dress.unitypackage", kOtherSha, {}}};
  recipe.avatar = {"avatar", "Assets/Avatar/Avatar.prefab", {}};
  RecipeOutfit dress;
  dress.material_id = "dress";
  dress.prefab_path = "Assets/Dress/Dress.prefab";
  dress.toggle_name = "Dress";
  recipe.outfits = {dress};
  recipe.packages = {{std::string(kAvatarsSdkPackageId), "3.7.0"}, {std::string(kModularAvatarPackageId), "1.10.3"}};
  return recipe;
}

RecipeAdjustments& adjustments(ProductionRecipe& r) {
  if (!r.adjustments) r.adjustments.emplace();
  return *r.adjustments;
}

void optimizer_on(ProductionRecipe& r) {
  r.format_version = "0.6";
  adjustments(r).optimizer = true;
  r.packages[std::string(kAvatarOptimizerPackageId)] = "1.8.0";
}

// A "0.4" recipe: material ids are "m-" and the digest, no product ids.
void as_v04(ProductionRecipe& r) {
  r.format_version = "0.4";
  r.materials = {{"m-" + kSha, "Avatar.unitypackage", kSha, {}}, {"m-" + kOtherSha, "Dress.unitypackage", kOtherSha, {}}};
  r.avatar.material_id = "m-" + kSha;
  r.outfits[0].material_id = "m-" + kOtherSha;
}

RecipeLighting lighting(std::string min, std::string max = "1") {
  return RecipeLighting{"avatar", "Assets/Avatar/Body.mat", std::move(min), std::move(max)};
}

constexpr const char* kHeader = "Unsupported or malformed Recipe header.";
constexpr const char* kReserved = "Recipe formatVersion 0.6 is reserved for lines with Avatar Optimizer enabled.";
constexpr const char* kMaterial = "Recipe material references must identify bounded original packages.";
constexpr const char* kAvatar = "Invalid Avatar reference.";
constexpr const char* kOutfit = "Invalid or ambiguous outfit declaration.";
constexpr const char* kGroups = "Invalid switch group declaration.";
constexpr const char* kPackages = "Recipe dependencies require exact observed package versions.";
constexpr const char* kBounds = "Recipe adjustments exceed their bounds.";
constexpr const char* kLighting = "Recipe lighting adjustments name bounded material paths and serialized values.";
constexpr const char* kSdkFixes = "Recipe SDK fixes name the SDK's exact words.";
constexpr const char* kFits = "Recipe fits reference declared material IDs with bounded object paths.";

struct Case {
  const char* name;
  std::function<void(ProductionRecipe&)> change;
  std::string message;  // empty: accepted
};

TEST(RecipeHeaderTest, AcceptsAndRefusesByRule) {
  const std::string pinned =
      "Recipe 0.6 requires a pinned " + std::string(kAvatarOptimizerPackageId) + " dependency.";
  const std::vector<Case> cases = {
      {"valid 0.5", [](auto&) {}, ""},
      {"valid 0.6 with the optimizer pinned", optimizer_on, ""},
      {"valid 0.4", as_v04, ""},
      {"unknown format", [](auto& r) { r.format_version = "0.7"; }, kHeader},
      {"recipe id with underscore", [](auto& r) { r.recipe_id = "line_1"; }, kHeader},
      {"recipe id of 101 characters", [](auto& r) { r.recipe_id = std::string(101, 'a'); }, kHeader},
      {"blank title", [](auto& r) { r.title = " \u3000"; }, kHeader},
      {"title with a C1 control", [](auto& r) { r.title = "a\u0085b"; }, kHeader},
      {"title of 120 non-ASCII characters", [](auto& r) {
         r.title.clear();
         for (int i = 0; i < 120; ++i) r.title += "\u3042";
       }, ""},
      {"title of 121 characters", [](auto& r) { r.title = std::string(121, 't'); }, kHeader},
      {"other editor", [](auto& r) { r.editor_version = "2022.3.6f1"; }, kHeader},
      {"Chinese editor build", [](auto& r) { r.editor_version = "2022.3.22f1c1"; }, ""},
      {"no outfits", [](auto& r) { r.outfits.clear(); }, kHeader},
      {"0.5 with the optimizer", [](auto& r) { adjustments(r).optimizer = true; }, kReserved},
      {"0.6 without adjustments", [](auto& r) { r.format_version = "0.6"; }, kReserved},
      {"0.6 without the optimizer package",
       [](auto& r) {
         optimizer_on(r);
         r.packages.erase(std::string(kAvatarOptimizerPackageId));
       },
       pinned},
      {"upper-case digest", [](auto& r) { r.materials[0].sha256 = std::string(63, 'a') + "A"; }, kMaterial},
      {"0.4 id not the digest", [](auto& r) { as_v04(r); r.materials[0].id = "m-" + kOtherSha; }, kMaterial},
      {"0.4 with a product id", [](auto& r) { as_v04(r); r.materials[0].booth_product_id = "123"; }, kMaterial},
      {"duplicate material id", [](auto& r) { r.materials[1].id = "avatar"; }, kMaterial},
      {"package name in any letter case", [](auto& r) { r.materials[0].package_name = "Avatar.UnityPackage"; }, ""},
      {"package name with a folder", [](auto& r) { r.materials[0].package_name = "dl/Avatar.unitypackage"; },
       kMaterial},
      {"product id with a leading zero", [](auto& r) { r.materials[0].booth_product_id = "0123"; }, kMaterial},
      {"product id of 21 digits", [](auto& r) { r.materials[0].booth_product_id = std::string(21, '1'); },
       kMaterial},
      {"undeclared avatar material", [](auto& r) { r.avatar.material_id = "nothing"; }, kAvatar},
      {"avatar path with ..", [](auto& r) { r.avatar.prefab_path = "Assets/../Avatar.prefab"; }, kAvatar},
      {"avatar path not a prefab", [](auto& r) { r.avatar.prefab_path = "Assets/Avatar.fbx"; }, kAvatar},
      {"0.4 avatar with a GUID",
       [](auto& r) {
         as_v04(r);
         r.avatar.prefab_guid = std::string(32, 'c');
       },
       kAvatar},
      {"0.5 avatar GUID", [](auto& r) { r.avatar.prefab_guid = std::string(32, 'c'); }, ""},
      {"two outfits of one material", [](auto& r) { r.outfits.push_back(r.outfits[0]); }, kOutfit},
      {"attach to bone without a bone", [](auto& r) { r.outfits[0].mode = BindingMode::attach_to_bone; }, kOutfit},
      {"merge armature without a bone", [](auto& r) { r.outfits[0].bone.clear(); }, ""},
      {"bone of 81 bytes", [](auto& r) { r.outfits[0].bone = std::string(81, 'b'); }, kOutfit},
      {"toggle of 80 non-ASCII characters",
       [](auto& r) {
         r.outfits[0].toggle_name.clear();
         for (int i = 0; i < 80; ++i) r.outfits[0].toggle_name += "\u3042";
       },
       ""},
      {"two active outfits in one group",
       [](auto& r) {
         r.outfits[0].group = "tops";
         r.outfits[0].active = true;
         RecipeOutfit second = r.outfits[0];
         second.material_id = "avatar";
         r.outfits.push_back(second);
       },
       kGroups},
      {"group member with a blank switch",
       [](auto& r) {
         r.outfits[0].group = "tops";
         r.outfits[0].toggle_name = "  ";
       },
       kGroups},
      {"without the avatar SDK", [](auto& r) { r.packages.erase(std::string(kAvatarsSdkPackageId)); }, kPackages},
      {"0.4 without the avatar SDK",
       [](auto& r) {
         as_v04(r);
         r.packages.erase(std::string(kAvatarsSdkPackageId));
       },
       kPackages},
      {"package id without a dot", [](auto& r) { r.packages["local"] = "1.0.0"; }, kPackages},
      {"package version with a space", [](auto& r) { r.packages["com.example.tool"] = "1.0 beta"; }, kPackages},
      {"513 lighting entries", [](auto& r) { adjustments(r).lighting.assign(513, lighting("0")); }, kBounds},
      {"17 SDK fixes", [](auto& r) { adjustments(r).sdk_fixes.assign(17, "Fix"); }, kBounds},
      {"signed fraction and exponent", [](auto& r) { adjustments(r).lighting = {lighting("-0.5e+3")}; }, ""},
      {"zero followed by a digit", [](auto& r) { adjustments(r).lighting = {lighting("01")}; }, kLighting},
      {"value ending with a point", [](auto& r) { adjustments(r).lighting = {lighting("1.")}; }, kLighting},
      {"lighting without material id in 0.5",
       [](auto& r) {
         adjustments(r).lighting = {lighting("0")};
         r.adjustments->lighting[0].material_id.reset();
       },
       kLighting},
      {"lighting with material id in 0.4",
       [](auto& r) {
         as_v04(r);
         adjustments(r).lighting = {lighting("0")};
       },
       kLighting},
      {"lighting path not a material",
       [](auto& r) {
         adjustments(r).lighting = {lighting("0")};
         r.adjustments->lighting[0].material = "Assets/Body.png";
       },
       kLighting},
      {"empty SDK fix", [](auto& r) { adjustments(r).sdk_fixes = {""}; }, kSdkFixes},
      {"65 fits", [](auto& r) { adjustments(r).fits.assign(65, RecipeFit{"dress", {}}); }, kFits},
      {"fit of an undeclared material", [](auto& r) { adjustments(r).fits = {RecipeFit{"coat", {}}}; }, kFits},
      {"fit object path with an empty segment",
       [](auto& r) {
         RecipeFit fit{"dress", {}};
         fit.objects.push_back(FitObject{"Armature//Hips", {}, {}, {}});
         adjustments(r).fits = {fit};
       },
       kFits},
      {"0.4 fit of the digest id",
       [](auto& r) {
         as_v04(r);
         RecipeFit fit{"m-" + kOtherSha, {}};
         fit.objects.push_back(FitObject{"Armature/Hips", {}, {}, {}});
         adjustments(r).fits = {fit};
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductionRecipe recipe = valid_recipe();
    c.change(recipe);
    auto checked = check_recipe_header(recipe);
    if (c.message.empty()) {
      EXPECT_TRUE(checked.has_value()) << kelm_error_detail(checked.error());
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().code, "telvo.kelm_production.recipe_invalid");
    EXPECT_EQ(kelm_error_detail(checked.error()), c.message);
  }
}

}  // namespace
}  // namespace telvo::orchestrator
