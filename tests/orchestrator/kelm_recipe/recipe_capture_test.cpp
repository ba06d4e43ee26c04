// Recipe capture from an inspected line, the selection a recipe asks for, the bounded still
// reader and the store error mapping.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/json_parse.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_recipe/recipe_capture.hpp"
#include "orchestrator/kelm_recipe/recipe_header.hpp"
#include "orchestrator/kelm_recipe/recipe_still.hpp"
#include "orchestrator/kelm_recipe/recipe_store_failure.hpp"
#include "support/special_files.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace recipe_capture_test {

const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');

PreparedSource source(std::string id, std::string name, std::string sha, std::vector<std::string> assets = {}) {
  PreparedSource s;
  s.source_id = std::move(id);
  s.name = std::move(name);
  s.sha256 = std::move(sha);
  s.asset_paths = std::move(assets);
  return s;
}

PrefabCandidate candidate(std::string source_id, std::string path, bool avatar, std::optional<std::string> guid = {}) {
  PrefabCandidate c;
  c.source_id = std::move(source_id);
  c.path = std::move(path);
  c.is_avatar = avatar;
  c.prefab_guid = std::move(guid);
  return c;
}

// A line with an avatar (digest c), a dress (digest b) and an unused extra (digest a); the
// inspection observed the avatar and the dress.
ProductionRun inspected_run() {
  ProductionRun run;
  run.editor.version = "2022.3.22f1";
  run.sources = {source("s-avatar", "dl/Avatar.unitypackage", kC, {"Assets/Body.mat"}),
                 source("s-dress", "C:\\dl\\Dress.unitypackage", "sha256:" + kB, {"Assets/Dress.mat"}),
                 source("s-extra", "Extra.unitypackage", kA)};
  run.prefabs = {candidate("s-avatar", "Assets/Avatar.prefab", true, std::string(32, 'e')),
                 candidate("s-dress", "Assets/Dress.prefab", false, std::string(32, 'd')),
                 candidate("s-dress", "Assets/Dress.prefab", false, std::string(32, '1'))};
  run.result = *json::parse_json_value_text(R"({"facts":{
    "observedSelection":{"avatarPrefab":"Assets/Avatar.prefab","outfits":[
      {"sourceId":"s-dress","prefabPath":"Assets/Dress.prefab","mode":"merge_armature","bone":"",
       "toggleName":"Dress","active":true}]},
    "usedSourceIds":["s-avatar","s-dress"],
    "packageVersions":{"com.vrchat.avatars":"3.7.0","nadena.dev.modular-avatar":"1.10.0"}}})");
  return run;
}

std::string detail(const core::AppErrorV1& e) { return kelm_error_detail(e); }

TEST(RecipeCapture, BuildsTheRecipeOfAnInspectedLine) {
  const auto recipe = capture_recipe_from_run(inspected_run(), "line-1", "  My line ", std::nullopt);
  ASSERT_TRUE(recipe.has_value()) << detail(recipe.error());
  EXPECT_EQ(recipe->format_version, "0.5");
  EXPECT_EQ(recipe->title, "My line");
  ASSERT_EQ(recipe->materials.size(), 2u);  // the extra source is not used
  // Ordered by digest; numbered in the line's order.
  EXPECT_EQ(recipe->materials[0].sha256, kB);
  EXPECT_EQ(recipe->materials[0].id, "material-2");
  EXPECT_EQ(recipe->materials[0].package_name, "Dress.unitypackage");
  EXPECT_EQ(recipe->materials[1].id, "material-1");
  EXPECT_EQ(recipe->materials[1].package_name, "Avatar.unitypackage");
  EXPECT_EQ(recipe->avatar.material_id, "material-1");
  EXPECT_EQ(recipe->avatar.prefab_guid, std::string(32, 'e'));
  ASSERT_EQ(recipe->outfits.size(), 1u);
  EXPECT_EQ(recipe->outfits[0].material_id, "material-2");
  EXPECT_EQ(recipe->outfits[0].prefab_guid, std::string(32, 'd'));  // the first candidate wins
}

TEST(RecipeCapture, WithoutUsedSourcesEverySourceIsAMaterialAndDigestsMerge) {
  ProductionRun run = inspected_run();
  run.result.as_object().find("facts")->as_object().remove("usedSourceIds");
  run.sources.push_back(source("s-copy", "Copy.unitypackage", "sha256:" + kA));
  const auto recipe = capture_recipe_from_run(run, "line-1", "Line", std::nullopt);
  ASSERT_TRUE(recipe.has_value()) << detail(recipe.error());
  ASSERT_EQ(recipe->materials.size(), 3u);
  EXPECT_EQ(recipe->materials[0].sha256, kA);
  EXPECT_EQ(recipe->materials[0].package_name, "Extra.unitypackage");
  EXPECT_EQ(recipe->materials[0].id, "material-3");
}

TEST(RecipeCapture, AdjustmentsFollowTheMaterials) {
  RecipeAdjustments adjustments;
  adjustments.fits.push_back(RecipeFit{"m-m-" + kB, {}});
  adjustments.lighting.push_back(RecipeLighting{std::nullopt, "Assets/Dress.mat", "0", "1"});
  adjustments.optimizer = true;
  ProductionRun run = inspected_run();
  run.optimizer = OptimizerState{true, std::string("1.8.0"), std::nullopt};
  const auto recipe = capture_recipe_from_run(run, "line-1", "Line", adjustments);
  ASSERT_TRUE(recipe.has_value()) << detail(recipe.error());
  EXPECT_EQ(recipe->format_version, "0.6");
  EXPECT_EQ(recipe->packages.at(std::string(kAvatarOptimizerPackageId)), "1.8.0");
  EXPECT_EQ(recipe->adjustments->fits[0].material_id, "material-2");
  EXPECT_EQ(recipe->adjustments->lighting[0].material_id, "material-2");
}

TEST(RecipeCapture, Refusals) {
  struct Case {
    const char* name;
    void (*edit)(ProductionRun&, std::optional<RecipeAdjustments>&);
    const char* code;
    const char* detail;
  };
  const Case cases[] = {
      {"no observed selection",
       [](ProductionRun& r, std::optional<RecipeAdjustments>&) {
         r.result.as_object().find("facts")->as_object().remove("observedSelection");
       },
       "telvo.kelm_production.recipe_scene_unverified", "Reinspect a successfully assembled Avatar before saving a Recipe."},
      {"two avatar candidates",
       [](ProductionRun& r, std::optional<RecipeAdjustments>&) {
         r.prefabs.push_back(candidate("s-extra", "Assets/Avatar.prefab", true));
       },
       "telvo.kelm_production.recipe_invalid", "The Avatar input is ambiguous."},
      {"outfit without input",
       [](ProductionRun& r, std::optional<RecipeAdjustments>&) { r.sources.erase(r.sources.begin() + 1); },
       "telvo.kelm_production.recipe_invalid", "An observed outfit has no retained input."},
      {"lighting in two materials",
       [](ProductionRun& r, std::optional<RecipeAdjustments>& a) {
         r.sources[0].asset_paths.push_back("Assets/Dress.mat");
         a = RecipeAdjustments{};
         a->lighting.push_back(RecipeLighting{std::nullopt, "Assets/Dress.mat", "0", "1"});
       },
       "telvo.kelm_production.recipe_invalid", "A lighting material has no unique retained package."},
      {"no package versions",
       [](ProductionRun& r, std::optional<RecipeAdjustments>&) {
         r.result.as_object().find("facts")->as_object().set("packageVersions", json::Value(1u));
       },
       "telvo.kelm_production.recipe_invalid", "No observed dependency versions."},
      {"header check last",
       [](ProductionRun& r, std::optional<RecipeAdjustments>&) { r.editor.version = "2021.1"; },
       "telvo.kelm_production.recipe_invalid", "Unsupported or malformed Recipe header."},
  };
  for (const Case& c : cases) {
    ProductionRun run = inspected_run();
    std::optional<RecipeAdjustments> adjustments;
    c.edit(run, adjustments);
    const auto recipe = capture_recipe_from_run(run, "line-1", "Line", adjustments);
    ASSERT_FALSE(recipe.has_value()) << c.name;
    EXPECT_EQ(recipe.error().code, c.code) << c.name;
    EXPECT_EQ(detail(recipe.error()), c.detail) << c.name;
  }
}

TEST(RecipeAssemblySelection, MapsOutfitsToChosenSources) {
  auto recipe = *capture_recipe_from_run(inspected_run(), "line-1", "Line", std::nullopt);
  recipe.outfits[0].toggle_name = "   ";
  const std::map<std::string, std::string> sources = {{"material-1", "x-avatar"}, {"material-2", "x-dress"}};
  const auto selection = recipe_assembly_selection(recipe, sources);
  ASSERT_TRUE(selection.has_value()) << detail(selection.error());
  EXPECT_EQ(selection->avatar_prefab, "Assets/Avatar.prefab");
  ASSERT_EQ(selection->outfits.size(), 1u);
  EXPECT_EQ(selection->outfits[0].source_id, "x-dress");
  EXPECT_EQ(selection->outfits[0].toggle_name, "");
  EXPECT_TRUE(selection->outfits[0].active);

  const auto missing = recipe_assembly_selection(recipe, {{"material-1", "x-avatar"}});
  EXPECT_EQ(missing.error().code, "telvo.kelm_production.recipe_material_missing");
  EXPECT_EQ(detail(missing.error()), "Supply the missing Recipe materials before preparing a project.");
}

TEST(RecipeStill, BoundsAndRefusals) {
  telvo::testing::TempDir dir;
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  EXPECT_EQ(*read_bounded_recipe_png(write("ok.png", signature)), signature);
  const std::string largest = signature + std::string(kMaxRecipeStillBytes - 8, 'x');
  EXPECT_EQ((*read_bounded_recipe_png(write("max.png", largest)))->size(), kMaxRecipeStillBytes);
  EXPECT_FALSE(read_bounded_recipe_png(dir / "missing.png")->has_value());

  std::filesystem::create_directory(dir / "folder");
  const auto expect_refused = [](const std::filesystem::path& path) {
    const auto read = read_bounded_recipe_png(path);
    ASSERT_FALSE(read.has_value()) << path;
    EXPECT_EQ(read.error().code, "telvo.kelm_production.recipe_image_invalid") << path;
    EXPECT_EQ(detail(read.error()), "The Recipe image is not a bounded PNG file.");
  };
  const std::filesystem::path refused[] = {write("short.png", signature.substr(0, 7)), write("over.png", largest + "x"),
                                           write("text.png", "not a png file"), dir / "folder"};
  for (const auto& path : refused) expect_refused(path);

  TELVO_SKIP_WITHOUT_SYMLINKS();
  std::filesystem::create_symlink(dir / "ok.png", dir / "link.png");
  expect_refused(dir / "link.png");
  TELVO_SKIP_WITHOUT_SPECIAL_FILE(telvo::testing::SpecialFile::Fifo);
  telvo::testing::make_special_file(dir / "fifo.png", telvo::testing::SpecialFile::Fifo);
  expect_refused(dir / "fifo.png");
}

TEST(RecipeStoreErrorMapping, ThreeKinds) {
  const auto conflict = map_recipe_store_error(RecipeStoreError{RecipeStoreError::RevisionConflict{7}});
  EXPECT_EQ(conflict.code, "telvo.kelm_production.recipe_revision_conflict");
  EXPECT_EQ(conflict.category, core::ErrorCategory::conflict);
  EXPECT_EQ(conflict.params->at("currentRevision").as_number(), 7.0);
  const auto id = map_recipe_store_error(RecipeStoreError{RecipeStoreError::InvalidRecipeId{}});
  EXPECT_EQ(id.code, "telvo.kelm_production.params_invalid");
  EXPECT_EQ(detail(id), "Invalid Recipe identity.");
  const auto io = map_recipe_store_error(RecipeStoreError{RecipeStoreError::StorageFailure{"disk"}});
  EXPECT_EQ(io.code, "telvo.kelm_production.store_failed");
}

}  // namespace recipe_capture_test
}  // namespace telvo::orchestrator
