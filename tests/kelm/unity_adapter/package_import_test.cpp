// The import of chosen Unity packages into a work project over real packages, a real library
// and a real project folder: paths and identities, conflicts across packages, the first and the
// replacing form, the recipe digest check, and which known packages' legacy folders hold back an
// asset.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/fnv1a.hpp"
#include "core/fs.hpp"
#include "core/sha256.hpp"
#include "kelm/unity_adapter/material_fixture.hpp"
#include "kelm/unity_adapter/package_files.hpp"
#include "kelm/unity_adapter/package_import.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "support/unity_package.hpp"

namespace telvo::kelm::test {
namespace {

namespace fs = std::filesystem;
namespace o = orchestrator;
using Files = std::vector<std::pair<std::string, std::string>>;

std::string guid(char c) { return std::string(32, c); }

// One asset of a package: its folder's pathname, meta (naming the GUID) and content.
void add_asset(Files& files, const std::string& id, const std::string& pathname,
               std::optional<std::string> content = std::string("content"),
               std::optional<std::string> meta = std::nullopt) {
  files.emplace_back(id + "/pathname", pathname);
  files.emplace_back(id + "/asset.meta", meta ? *meta : "fileFormatVersion: 2\nguid: " + id + "\n");
  if (content) files.emplace_back(id + "/asset", *content);
}

class PackageImportTest : public MaterialFixture {
 protected:
  void SetUp() override {
    MaterialFixture::SetUp();
    run_.run_id = "run1";
    run_.revision = 4;
    run_.project_root = dir_ / "project";
    fs::create_directories(run_.project_root / "Assets");
  }

  // A stored package of the files, chosen for the run.
  std::string choose(const std::string& name, const Files& files) {
    const fs::path path = warehouse_ / "items" / name;
    fs::create_directories(path.parent_path());
    telvo::testing::write_unity_package(path, files);
    const std::string item = add_item(name, "downloaded_material");
    const std::string id = record_copy(item, name, path).copy_id;
    run_.choices.push_back(o::SourceChoice{id, o::SourceRole::outfit});
    return id;
  }

  Result<std::vector<o::PreparedSource>, core::AppErrorV1> import(
      std::optional<std::span<const o::PreparedSource>> previous = std::nullopt) {
    materials_.source_cache.key.reset();
    EditorSelection editors({}, {}, std::nullopt);
    WorkProjectContext work{editors, store_dir_, {}, {}};
    work.known_packages = &known_;
    PackageImportContext context{materials_, work, {}, {}};
    return import_sources_into_work_project(run_, previous, context);
  }

  void expect_refused(const std::string& code, const std::string& detail) {
    auto refused = import();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "telvo.kelm_production." + code);
    EXPECT_EQ(o::kelm_error_detail(refused.error()), detail);
  }

  o::ProductionRun run_;
  KnownPackageTable known_;
};

TEST_F(PackageImportTest, CopiesAssetsAndReportsOnePreparedSourcePerChoice) {
  Files files;
  add_asset(files, guid('a'), "  Assets\\Models\\body.prefab\n", std::string("body"));
  add_asset(files, guid('b'), "Assets/Models", std::nullopt);
  add_asset(files, "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC", "Assets/Models/arm.prefab", std::string("arm"),
            "guid: cccccccccccccccccccccccccccccccc\n");
  const std::string id = choose("Outfit.unitypackage", files);

  auto imported = import();
  ASSERT_TRUE(imported.has_value()) << o::kelm_error_detail(imported.error());
  ASSERT_EQ(imported->size(), 1u);
  const o::PreparedSource& source = imported->front();
  EXPECT_EQ(source.source_id, id);
  EXPECT_EQ(source.role, o::SourceRole::outfit);
  EXPECT_EQ(source.name, "Outfit.unitypackage");
  EXPECT_EQ(bare_digest(source.sha256).size(), 64u);
  EXPECT_EQ(source.asset_paths, (std::vector<std::string>{"Assets/Models/arm.prefab", "Assets/Models/body.prefab"}));
  EXPECT_EQ(read_text(run_.project_root / "Assets/Models/body.prefab"), "body");
  EXPECT_TRUE(fs::exists(run_.project_root / "Assets/Models/body.prefab.meta"));
  EXPECT_TRUE(fs::exists(run_.project_root / "Assets/Models.meta"));
  EXPECT_TRUE(fs::is_directory(run_.project_root / ".telvo/imports/prodjob-run1-0"));
}

TEST_F(PackageImportTest, RefusesPathsIdentitiesAndEmptyPackages) {
  struct Case {
    std::string pathname;
    std::optional<std::string> meta;
    std::string code;
    std::string detail;
  };
  const std::string id = guid('d');
  const Case cases[] = {
      {"assets/Models/x.prefab", std::nullopt, "source_invalid",
       "Only Assets/ package paths are supported: assets/Models/x.prefab"},
      {"Assets/", std::nullopt, "source_invalid", "Only Assets/ package paths are supported: Assets/"},
      {"Assets/a /x.prefab", std::nullopt, "source_invalid", "Only Assets/ package paths are supported: Assets/a /x.prefab"},
      {"Assets/Telvo/x.prefab", std::nullopt, "asset_conflict",
       "Selected source uses the reserved KELM work-scene directory Assets/TELVO."},
      {"Assets/x.prefab", "guid: " + id + "\nguid: " + id + "\n", "asset_conflict",
       "Unity metadata identity differs from its package GUID: Assets/x.prefab"},
      {"Assets/x.prefab", " guid: " + id + "\n", "asset_conflict",
       "Unity metadata identity differs from its package GUID: Assets/x.prefab"},
  };
  for (const Case& c : cases) {
    run_.choices.clear();
    run_.run_id = "case" + std::to_string(&c - cases);
    Files files;
    add_asset(files, id, c.pathname, std::string("x"), c.meta);
    choose("p" + std::to_string(&c - cases) + ".unitypackage", files);
    SCOPED_TRACE(c.pathname);
    expect_refused(c.code, c.detail);
  }
  run_.choices.clear();
  run_.run_id = "folders";
  Files folders;
  add_asset(folders, guid('e'), "Assets/Only", std::nullopt);
  choose("Folders.unitypackage", folders);
  expect_refused("source_invalid", "Folders.unitypackage contains no supported Assets/ inputs.");
}

TEST_F(PackageImportTest, ChecksTargetsAcrossThePackages) {
  {
    Files first, second;
    add_asset(first, guid('1'), "Assets/A.prefab");
    add_asset(second, guid('2'), "Assets/a.prefab");
    choose("one.unitypackage", first);
    choose("two.unitypackage", second);
    expect_refused("asset_conflict", "Package paths collide on Windows: Assets/a.prefab");
  }
  {
    run_.choices.clear();
    run_.run_id = "scenario1";
    Files first, second;
    add_asset(first, guid('3'), "Assets/X");
    add_asset(second, guid('4'), "Assets/X/y.prefab");
    choose("three.unitypackage", first);
    choose("four.unitypackage", second);
    expect_refused("asset_conflict", "An asset file conflicts with a directory: assets/x");
  }
  {
    run_.choices.clear();
    run_.run_id = "scenario2";
    Files first, second;
    add_asset(first, guid('5'), "Assets/A/x.prefab");
    add_asset(second, guid('5'), "Assets/B/x.prefab");
    choose("five.unitypackage", first);
    choose("six.unitypackage", second);
    expect_refused("asset_conflict", "GUID " + guid('5') + " maps to both Assets/A/x.prefab and Assets/B/x.prefab.");
  }
  {
    run_.choices.clear();
    run_.run_id = "scenario3";
    Files first, second;
    add_asset(first, guid('6'), "Assets/S.prefab", std::string("same"));
    add_asset(second, guid('6'), "Assets/S.prefab", std::string("same"), "guid: " + guid('6') + "\nother: 1\n");
    choose("seven.unitypackage", first);
    choose("eight.unitypackage", second);
    expect_refused("asset_conflict",
                   "Selected packages contain different files at Assets/S.prefab.meta. Choose compatible package versions.");
  }
  run_.choices.clear();
  run_.run_id = "shared";
  Files shared;
  add_asset(shared, guid('7'), "Assets/Shared.prefab", std::string("shared"));
  choose("nine.unitypackage", shared);
  choose("ten.unitypackage", shared);
  auto imported = import();
  ASSERT_TRUE(imported.has_value()) << o::kelm_error_detail(imported.error());
  ASSERT_EQ(imported->size(), 2u);
  for (const o::PreparedSource& s : *imported) EXPECT_EQ(s.asset_paths, std::vector<std::string>{"Assets/Shared.prefab"});
}

TEST_F(PackageImportTest, FirstFormRefusesAnExistingFile) {
  Files files;
  add_asset(files, guid('a'), "Assets/Models/body.prefab");
  choose("Outfit.unitypackage", files);
  fs::create_directories(run_.project_root / "Assets/Models");
  std::ofstream(run_.project_root / "Assets/Models/body.prefab") << "mine";
  expect_refused("asset_conflict", "Work project already contains Assets/Models/body.prefab.");
}

TEST_F(PackageImportTest, ReplacingFormRemovesWhatTheEarlierImportBrought) {
  const fs::path root = run_.project_root;
  fs::create_directories(root / "Assets/Old/Deep");
  fs::create_directories(root / "Assets/TELVO");
  for (const char* file : {"Assets/Old/Deep/x.prefab", "Assets/Old/Deep/x.prefab.meta", "Assets/Old/Deep.meta",
                           "Assets/Keep.prefab", "Assets/Change.prefab", "Assets/TELVO/Production.unity"}) {
    std::ofstream(root / file) << "old";
  }
  o::PreparedSource earlier;
  earlier.asset_paths = {"Assets/Old/Deep/x.prefab", "Assets/Keep.prefab", "Assets/Change.prefab"};

  Files files;
  add_asset(files, guid('a'), "Assets/Keep.prefab", std::string("old"));
  add_asset(files, guid('b'), "Assets/Change.prefab", std::string("new"));
  choose("Outfit.unitypackage", files);
  auto imported = import(std::span<const o::PreparedSource>(&earlier, 1));
  ASSERT_TRUE(imported.has_value()) << o::kelm_error_detail(imported.error());
  EXPECT_FALSE(fs::exists(root / "Assets/Old"));
  EXPECT_FALSE(fs::exists(root / "Assets/Old/Deep.meta"));
  EXPECT_FALSE(fs::exists(root / "Assets/TELVO"));
  EXPECT_EQ(read_text(root / "Assets/Keep.prefab"), "old");
  EXPECT_EQ(read_text(root / "Assets/Change.prefab"), "new");
  EXPECT_TRUE(fs::is_directory(root / ".telvo/imports/prodjob-run1-r4-0"));
}

TEST_F(PackageImportTest, RecipeDigestsAreCheckedBeforeStaging) {
  Files files;
  add_asset(files, guid('a'), "Assets/x.prefab");
  const std::string id = choose("Outfit.unitypackage", files);
  run_.recipe_source_hashes[id] = std::string(64, '0');
  expect_refused("recipe_material_changed",
                 "Outfit.unitypackage changed after Recipe resolution. Restore the required original before retrying.");
  EXPECT_FALSE(fs::exists(run_.project_root / ".telvo/imports"));

  run_.choices.push_back(o::SourceChoice{"gone", o::SourceRole::outfit});
  run_.recipe_source_hashes.clear();
  expect_refused("source_missing", "Selected local input is no longer present.");
}

TEST_F(PackageImportTest, LegacyFoldersOfPackagesWithoutALegacyCopyHoldNothingBack) {
  // Neither package is one whose legacy copy is looked for: the first is no shader package, the
  // second lists no legacy path of its own. The cached listing names folders for both all the
  // same; what lies there is the outfit's own and is imported.
  KnownPackage tool;
  tool.id = "example.tool";
  tool.legacy_folders = {"Assets\\Tool"};
  KnownPackage bare;
  bare.id = "example.shader";
  bare.shader_package = true;
  for (KnownPackage* package : {&tool, &bare}) {
    package->repository_url = "https://example.test/";
    package->acquisition = PackageAcquisition::vpm;
    package->strict_legacy_check = false;  // a legacy copy found would be replaced by the package
    known_.push_back(*package);
  }
  const fs::path repos = store_dir_ / "vpm-environment" / "Repos";
  ASSERT_TRUE(core::ensure_directories(repos));
  ASSERT_TRUE(core::write_file_atomic(
      repos / (core::format_fnv1a64_hex("https://example.test/") + ".json"),
      R"({"repo":{"packages":{
           "example.tool":{"versions":{"1.0.0":{"legacyFolders":["Assets\\Outfit\\Tool"]}}},
           "example.shader":{"versions":{"1.0.0":{"legacyFolders":["Assets\\Outfit\\Shader"]}}}}}})"));

  Files files;
  add_asset(files, guid('a'), "Assets/Outfit/Tool/skin.mat", std::string("tool material"));
  add_asset(files, guid('b'), "Assets/Outfit/Shader/skin.mat", std::string("shader material"));
  choose("Outfit.unitypackage", files);
  auto imported = import();
  ASSERT_TRUE(imported.has_value()) << o::kelm_error_detail(imported.error());
  ASSERT_EQ(imported->size(), 1u);
  EXPECT_EQ(imported->front().asset_paths,
            (std::vector<std::string>{"Assets/Outfit/Shader/skin.mat", "Assets/Outfit/Tool/skin.mat"}));
  EXPECT_EQ(read_text(run_.project_root / "Assets/Outfit/Tool/skin.mat"), "tool material");
  EXPECT_EQ(read_text(run_.project_root / "Assets/Outfit/Shader/skin.mat"), "shader material");
}

}  // namespace
}  // namespace telvo::kelm::test
