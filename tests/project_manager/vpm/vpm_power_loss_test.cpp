// Installs and upgrades against a power loss at the answer and a stop between an upgrade's
// renames: the package the answer reports installed is whole, the package cache never keeps a
// torn archive for good.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_parse.hpp"
#include "project_manager/vpm/apply.hpp"
#include "project_manager/vpm/unity_project.hpp"
#include "support/https_server.hpp"
#include "support/loopback_client.hpp"
#include "support/power_loss.hpp"
#include "support/temp_dir.hpp"
#include "vpm_fixtures.hpp"

namespace telvo::project_manager::vpm {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class VpmPowerLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    make_project(project_root, "2022.3.1f1", {}, {});
    fs::create_directories(dir.path() / "zips");
    for (const char* version : {"1.0.0", "1.1.0"}) {
      const fs::path zip = dir / "zips" / (std::string("b-") + version + ".zip");
      write_zip(zip, {{"package.json", manifest_json({"b", version, {}, ""})},
                      {"Runtime/b.cs", std::string("b ") + version},
                      {"Editor/e.cs", "e"}});
      server.on(std::string("/b-") + version + ".zip", telvo::testing::ScriptedResponse::text(200, read_text(zip)));
    }
    client = telvo::testing::loopback_client(server);
    ASSERT_TRUE(client.has_value());
  }

  PackageManifest manifest(const std::string& version) const {
    // No zipSHA256: nothing but the archive itself tells a torn one.
    const PkgSpec spec{"b", version, {}, R"("url":")" + server.url("/b-" + version + ".zip") + "\""};
    return *parse_package_manifest(*json::parse_json_value_from_slice(manifest_json(spec)));
  }

  Result<void, VpmError> install(const std::string& version) {
    ChangeSet set;
    set.packages["b"] = PackageChange{true, manifest(version), RemoveReason::Requested};
    set.declare.emplace_back("b", version);
    auto project = load_project(project_root);
    EXPECT_TRUE(project.has_value());
    return apply_change_set(set, *project, ApplyContext{home, client->get(), ApplyContext::default_download_limits()});
  }

  // The installed package as the next load of the project finds it: its version, locked and in
  // its folder, and the folder's file.
  void expect_installed(const std::string& version, const std::string& log = "") {
    auto project = load_project(project_root);
    ASSERT_TRUE(project.has_value()) << project.error().message;
    ASSERT_EQ(project->installed.size(), 1u) << log;
    EXPECT_EQ(project->installed[0].version.to_string(), version);
    ASSERT_NE(project->locked_package("b"), nullptr) << log;
    EXPECT_EQ(project->locked_package("b")->version_text, version);
    EXPECT_EQ(read_text(project_root / "Packages" / "b" / "Runtime" / "b.cs"), "b " + version) << log;
    EXPECT_EQ(read_text(project_root / "Packages" / "b" / "Editor" / "e.cs"), "e") << log;
    EXPECT_FALSE(fs::exists(package_aside_path(project_root / "Packages", "b"))) << log;
    // The staging mark's removal was flushed with the package's folder: it is not back.
    EXPECT_FALSE(fs::exists(project_root / "Packages" / "b" / ".telvo-apply-staging")) << log;
    EXPECT_FALSE(fs::exists(project_root / "Packages" / ".telvo-apply-intent.json")) << log;
  }

  telvo::testing::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path project_root = dir.path() / "project";
  telvo::testing::LoopbackHttpsServer server;
  decltype(telvo::testing::loopback_client(server)) client;
};

TEST_F(VpmPowerLoss, AnInstallAndAnUpgradeHoldAfterAPowerLossAtTheAnswer) {
  {
    telvo::testing::PowerLossRecorder recorder(dir.path());
    auto installed = install("1.0.0");
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    recorder.apply_worst_power_loss();
    expect_installed("1.0.0", recorder.log());
    // The cached archive was flushed before it was published: it is whole.
    EXPECT_EQ(read_text(*package_cache_path(home, manifest("1.0.0"))), read_text(dir.path() / "zips" / "b-1.0.0.zip"))
        << recorder.log();
  }
  telvo::testing::PowerLossRecorder recorder(dir.path());
  auto upgraded = install("1.1.0");
  ASSERT_TRUE(upgraded.has_value()) << upgraded.error().message;
  recorder.apply_worst_power_loss();
  expect_installed("1.1.0", recorder.log());
}

// A stop between the upgrade's renames leaves the old folder aside, marked; the next load of the
// project puts it back, or removes it when the new one made it in. A user's folder of that name
// (no mark) is left alone.
TEST_F(VpmPowerLoss, AnUpgradeCutOffBetweenItsRenamesIsFinishedAtTheNextLoad) {
  const fs::path packages = project_root / "Packages";
  const fs::path aside = package_aside_path(packages, "b");
  ASSERT_TRUE(install("1.0.0").has_value());
  write_text(packages / "b" / ".telvo-apply-aside", "");
  fs::rename(packages / "b", aside);
  expect_installed("1.0.0");
  EXPECT_FALSE(fs::exists(packages / "b" / ".telvo-apply-aside"));

  ASSERT_TRUE(install("1.1.0").has_value());
  fs::create_directories(aside / "Runtime");
  write_text(aside / "Runtime" / "b.cs", "b 1.0.0");
  write_text(aside / ".telvo-apply-aside", "");
  expect_installed("1.1.0");

  fs::create_directories(aside);
  write_text(aside / "mine.txt", "user");
  auto project = load_project(project_root);
  ASSERT_TRUE(project.has_value());
  EXPECT_EQ(read_text(aside / "mine.txt"), "user");
  EXPECT_FALSE(install("1.0.0").has_value());  // the upgrade will not move b over the user's folder
  EXPECT_EQ(read_text(aside / "mine.txt"), "user");
}

TEST_F(VpmPowerLoss, ATornCachedArchiveIsDownloadedAgain) {
  const std::string whole = read_text(dir.path() / "zips" / "b-1.0.0.zip");
  for (const std::string& torn : {std::string(), whole.substr(0, whole.size() / 2), std::string(whole.size(), '\0')}) {
    SCOPED_TRACE(torn.size());
    const fs::path cached = *package_cache_path(home, manifest("1.0.0"));
    fs::create_directories(cached.parent_path());
    write_text(cached, torn);
    fs::remove_all(project_root / "Packages" / "b");
    auto installed = install("1.0.0");
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    expect_installed("1.0.0");
    EXPECT_EQ(read_text(cached), whole);
  }
}

}  // namespace
}  // namespace telvo::project_manager::vpm
