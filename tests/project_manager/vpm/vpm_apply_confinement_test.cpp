// What an apply may touch in a user's project and in the package cache: only the package folders
// it installs, its own temporaries, and archives cached under what they were fetched as.
#include <gtest/gtest.h>

#include <functional>

#include "core/json_parse.hpp"
#include "project_manager/vpm/apply.hpp"
#include "project_manager/vpm/unity_project.hpp"
#include "support/folder_tree.hpp"
#include "support/https_server.hpp"
#include "support/loopback_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"
#include "vpm_fixtures.hpp"

namespace telvo::project_manager::vpm {
namespace {

using namespace testing;
using telvo::testing::LoopbackHttpsServer;
using telvo::testing::ScriptedResponse;
using telvo::testing::TempDir;
namespace fs = std::filesystem;

PackageManifest manifest_of(const PkgSpec& spec) {
  auto m = parse_package_manifest(*json::parse_json_value_from_slice(manifest_json(spec)));
  if (!m) throw std::runtime_error(m.error().message);
  return *m;
}

// A change set installing `name` 1.0.0 from a local package folder made in `dir`.
ChangeSet local_install(const fs::path& dir, const std::string& name) {
  write_text(dir / "src" / name / "package.json", manifest_json({name, "1.0.0", {}, ""}));
  write_text(dir / "src" / name / "New.cs", "new");
  PackageManifest m = manifest_of({name, "1.0.0", {}, ""});
  m.local_folder = dir / "src" / name;
  ChangeSet set;
  set.packages[name] = PackageChange{true, m, RemoveReason::Requested};
  return set;
}

TEST(VpmPackageNames, NamesOfPackagesOwnFilesAndHiddenNamesAreRefused) {
  for (const char* ok : {"com.x", "a", "com.vrchat.base", "manifest.json.x", "x.manifest.json", "b.", "COM0", "lpt10",
                         "con-x", "x.con", "auxiliary"})
    EXPECT_TRUE(is_safe_package_name(ok)) << ok;
  for (const char* bad : {"", ".", "..", ".b", ".b.tmp", "manifest.json", "vpm-manifest.json", "packages-lock.json",
                          "a/b", "a\\b", "a:b", "CON", "nul.txt", "COM1.json", "Aux", "lpt9", "prn.x.y"})
    EXPECT_FALSE(is_safe_package_name(bad)) << bad;

  // Other spellings are refused exactly where the file system takes them for the same name.
  TempDir dir;
  write_text(dir / "manifest.json", "{}");
  for (const char* other : {"Manifest.json", "MANIFEST.JSON"}) {
    const bool same_file = fs::exists(dir / other);
    EXPECT_EQ(is_safe_package_name(other), !same_file) << other;
    EXPECT_EQ(is_packages_own_file(other), same_file) << other;
  }
}

TEST(VpmApplyConfinement, OnlyThatPackagesFolderIsReplacedOrRemoved) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder)> make;
    bool locked;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"nothing there", [](const fs::path&) {}, false, true},
      {"the package's folder", [](const fs::path& f) { write_text(f / "package.json", manifest_json({"com.x", "0.9.0", {}, ""})); }, false, true},
      {"a locked folder without a manifest", [](const fs::path& f) { write_text(f / "Old.cs", "old"); }, true, true},
      {"a file", [](const fs::path& f) { write_text(f, "user file"); }, true, false},
      {"a folder without a manifest", [](const fs::path& f) { write_text(f / "notes.txt", "user"); }, false, false},
      {"another package's folder", [](const fs::path& f) { write_text(f / "package.json", manifest_json({"com.y", "1.0.0", {}, ""})); }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path root = dir / "P";
    make_project(root, "2022.3.22f1", {}, c.locked ? std::vector<PkgSpec>{{"com.x", "0.9.0", {}, ""}} : std::vector<PkgSpec>{});
    fs::remove_all(root / "Packages" / "com.x");
    c.make(root / "Packages" / "com.x");
    const std::string before = telvo::testing::folder_tree_text(root / "Packages");
    auto project = load_project(root);
    ASSERT_TRUE(project.has_value()) << project.error().message;
    ApplyContext ctx{dir / "home", nullptr, ApplyContext::default_download_limits()};

    auto installed = apply_change_set(local_install(dir.path(), "com.x"), *project, ctx);
    ChangeSet removal;
    removal.packages["com.x"] = PackageChange{false, std::nullopt, RemoveReason::Requested};
    if (c.replaced) {
      ASSERT_TRUE(installed.has_value()) << installed.error().message;
      EXPECT_EQ(read_text(root / "Packages" / "com.x" / "New.cs"), "new");
      EXPECT_TRUE(apply_change_set(removal, *load_project(root), ctx).has_value());
      EXPECT_FALSE(fs::exists(root / "Packages" / "com.x"));
    } else {
      ASSERT_FALSE(installed.has_value());
      EXPECT_EQ(installed.error().message.rfind("refusing to replace ", 0), 0u) << installed.error().message;
      EXPECT_FALSE(apply_change_set(removal, *project, ctx).has_value());
      EXPECT_EQ(telvo::testing::folder_tree_text(root / "Packages"), before);
    }
  }
}

TEST(VpmApplyConfinement, ALinkInPlaceOfThePackageFolderIsLeftAndWhatItNamesUntouched) {
  TempDir dir;
  const fs::path root = dir / "P";
  make_project(root, "2022.3.22f1", {}, {});
  write_text(dir / "dev" / "com.x" / "package.json", manifest_json({"com.x", "0.9.0", {}, ""}));
  if (!telvo::testing::make_folder_link(root / "Packages" / "com.x", dir / "dev" / "com.x"))
    GTEST_SKIP() << "no folder link can be made here";
  auto project = load_project(root);
  ASSERT_TRUE(project.has_value());
  auto installed = apply_change_set(local_install(dir.path(), "com.x"), *project,
                                    ApplyContext{dir / "home", nullptr, ApplyContext::default_download_limits()});
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message.rfind("refusing to replace ", 0), 0u) << installed.error().message;
  EXPECT_TRUE(fs::exists(dir / "dev" / "com.x" / "package.json"));
  telvo::testing::remove_folder_link(root / "Packages" / "com.x");
}

// A killed apply leaves `Packages/.<name>.tmp` holding the staging mark; the next apply removes
// such folders, and nothing else that merely looks like one: a user's folder of that form
// without the mark stays.
TEST(VpmApplyConfinement, TemporariesAnInterruptedApplyLeftAreRemovedByTheNext) {
  TempDir dir;
  const fs::path root = dir / "P";
  make_project(root, "2022.3.22f1", {}, {});
  const fs::path packages = root / "Packages";
  for (const char* leftover : {".com.old.tmp", ".a.tmp"}) {
    write_text(packages / leftover / std::string(kStagingMarkName), "");
    write_text(packages / leftover / "Half.cs", "half");
  }
  const std::vector<std::string> kept_folders = {".hidden", "..tmp", ".tmp", "..x.tmp", ".a b.tmp", ".a.tmp.bak",
                                                 "com.user.tmp", ".mystuff.tmp", ".com.y.tmp", ".b.tmp"};
  for (const std::string& name : kept_folders) write_text(packages / name / "keep.txt", "keep");
  write_text(packages / ".b.tmp" / std::string(kStagingMarkName) / "x", "a folder by the mark's name");
  write_text(packages / ".notes.tmp", "a file of that form");

  auto project = load_project(root);
  ASSERT_TRUE(project.has_value());
  auto applied = apply_change_set(local_install(dir.path(), "com.x"), *project,
                                  ApplyContext{dir / "home", nullptr, ApplyContext::default_download_limits()});
  ASSERT_TRUE(applied.has_value()) << applied.error().message;
  EXPECT_FALSE(fs::exists(packages / ".com.old.tmp"));
  EXPECT_FALSE(fs::exists(packages / ".a.tmp"));
  EXPECT_FALSE(fs::exists(packages / ".com.x.tmp"));
  for (const std::string& name : kept_folders) EXPECT_EQ(read_text(packages / name / "keep.txt"), "keep") << name;
  EXPECT_EQ(read_text(packages / ".notes.tmp"), "a file of that form");
}

// A user's folder at the staging name of a package the apply installs stops it before anything
// changes; a leftover of an apply (marked) there is replaced.
TEST(VpmApplyConfinement, AUsersFolderAtAStagingNameStopsTheApply) {
  for (const bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "marked" : "a user's folder");
    TempDir dir;
    const fs::path root = dir / "P";
    make_project(root, "2022.3.22f1", {}, {});
    write_text(root / "Assets" / "Scene.unity", "scene");
    write_text(root / "Packages" / ".com.x.tmp" / "notes.txt", "mine");
    if (marked) write_text(root / "Packages" / ".com.x.tmp" / std::string(kStagingMarkName), "");
    const std::string before = telvo::testing::folder_tree_text(root);
    auto project = load_project(root);
    ASSERT_TRUE(project.has_value());
    auto applied = apply_change_set(local_install(dir.path(), "com.x"), *project,
                                    ApplyContext{dir / "home", nullptr, ApplyContext::default_download_limits()});
    if (marked) {
      ASSERT_TRUE(applied.has_value()) << applied.error().message;
      EXPECT_EQ(telvo::testing::folder_tree_text(root / "Packages" / "com.x"), "New.cs=new\npackage.json=" +
                                                                                  read_text(root / "Packages" / "com.x" / "package.json") + "\n");
      EXPECT_FALSE(fs::exists(root / "Packages" / ".com.x.tmp"));
      continue;
    }
    ASSERT_FALSE(applied.has_value());
    EXPECT_NE(applied.error().message.find("is not a staging folder"), std::string::npos) << applied.error().message;
    EXPECT_EQ(telvo::testing::folder_tree_text(root), before);
  }
}

// The apply judges each listed legacy path again, as the file system opens it, before it changes
// anything: one that no longer names itself, lies within a package folder it installs, or is one
// of Packages/' own files stops it; one that is gone is nothing to delete.
TEST(VpmApplyConfinement, LegacyPathsAreJudgedAgainBeforeTheApplyChangesAnything) {
  struct Case {
    const char* what;
    std::string path;
    bool applies;  // else refused
    bool removes;  // Assets/Old
  };
  const std::vector<Case> cases = {
      {"within the package folder it installs", "Packages/com.x/Runtime", false, false},
      {"one of Packages/' own files", "Packages/manifest.json", false, false},
      {"through a link", "Assets/Linked/old.cs", false, false},
      {"gone", "Assets/Gone", true, false},
      // refused where the file system takes it for Assets/Old, else nothing there
      {"another letter case than the file system's", "Assets/old", true, false},
      {"a legacy folder", "Assets/Old", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path root = dir / "P";
    make_project(root, "2022.3.22f1", {}, {{"com.x", "0.9.0", {}, ""}});
    write_text(root / "Assets" / "Old" / "old.cs", "old");
    write_text(root / "Packages" / "manifest.json", R"({"dependencies":{}})");
    write_text(root / "Packages" / "com.x" / "Runtime" / "Old.cs", "old");
    write_text(dir / "outside" / "old.cs", "outside");
    const bool linked = telvo::testing::make_folder_link(root / "Assets" / "Linked", dir / "outside");
    if (c.path.starts_with("Assets/Linked") && !linked) continue;
    const bool applies = c.applies && !(c.path == "Assets/old" && fs::exists(root / "Assets" / "old"));
    const std::string before = telvo::testing::folder_tree_text(root);
    auto project = load_project(root);
    ASSERT_TRUE(project.has_value());
    ChangeSet set = local_install(dir.path(), "com.x");
    set.legacy_folders.emplace_back(c.path, "com.x");
    auto applied = apply_change_set(set, *project, ApplyContext{dir / "home", nullptr, ApplyContext::default_download_limits()});
    if (applies) {
      ASSERT_TRUE(applied.has_value()) << applied.error().message;
      EXPECT_EQ(fs::exists(root / "Assets" / "Old"), !c.removes);
    } else {
      ASSERT_FALSE(applied.has_value());
      EXPECT_EQ(applied.error().message.rfind("refusing legacy path \"" + c.path + "\"", 0), 0u) << applied.error().message;
      EXPECT_EQ(telvo::testing::folder_tree_text(root), before);
    }
    EXPECT_EQ(read_text(dir / "outside" / "old.cs"), "outside");
    if (linked) telvo::testing::remove_folder_link(root / "Assets" / "Linked");
  }
}

// Two repositories offer the same name and version with other archives and no digest: each
// install gets its own repository's archive, and a cached archive still serves its own address.
TEST(VpmApplyConfinement, ACachedArchiveServesOnlyWhatItWasFetchedAs) {
  TempDir dir;
  LoopbackHttpsServer server;
  for (const char* repo : {"a", "b"}) {
    write_zip(dir / (std::string(repo) + ".zip"),
              {{"package.json", manifest_json({"com.x", "1.0.0", {}, ""})}, {"Repo.txt", repo}});
    server.on("/" + std::string(repo) + "/com.x.zip",
              ScriptedResponse::text(200, read_text(dir / (std::string(repo) + ".zip"))));
  }
  auto client = telvo::testing::loopback_client(server);
  ASSERT_TRUE(client.has_value());
  ApplyContext ctx{dir / "home", client->get(), ApplyContext::default_download_limits()};
  auto install_from = [&](const std::string& repo, const std::string& project_name) {
    const fs::path root = dir / project_name;
    make_project(root, "2022.3.22f1", {}, {});
    ChangeSet set;
    set.packages["com.x"] = PackageChange{
        true, manifest_of({"com.x", "1.0.0", {}, R"("url":")" + server.url("/" + repo + "/com.x.zip") + "\""}),
        RemoveReason::Requested};
    auto applied = apply_change_set(set, *load_project(root), ctx);
    EXPECT_TRUE(applied.has_value()) << applied.error().message;
    return read_text(root / "Packages" / "com.x" / "Repo.txt");
  };
  EXPECT_EQ(install_from("a", "P1"), "a");
  EXPECT_EQ(install_from("b", "P2"), "b");
  const std::size_t fetched = server.requests().size();
  EXPECT_EQ(install_from("a", "P3"), "a");
  EXPECT_EQ(server.requests().size(), fetched) << "the archive of a was served from the cache";
}

}  // namespace
}  // namespace telvo::project_manager::vpm
