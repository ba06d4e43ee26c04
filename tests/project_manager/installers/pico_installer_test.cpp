#include "project_manager/installers/pico_installer.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/sha256.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_signature_verifier.hpp"
#include "support/https_server.hpp"
#include "support/loopback_client.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

namespace fs = std::filesystem;
using orchestrator::DeploymentActivity;
using orchestrator::DeploymentActivityPhase;
using Phase = DeploymentActivityPhase;
using testing::ScriptedResponse;

const std::string kBuild = "MZ pico connect other build";
const std::string kPath = "/obj/other/PICOConnect-v10.6.6-win32-x64.exe";

class AcceptingLauncher final : public platform::ElevationLauncher {
 public:
  int starts = 0;
  Result<platform::ProcessOutcome, platform::ElevatedStartError> start_elevated_installer(
      const platform::ElevatedInstallerRequest&) override {
    ++starts;
    platform::ProcessOutcome outcome;
    outcome.exit_code = 0;
    return outcome;
  }
};

class PicoRecordingSink final : public DeploymentProgressSink {
 public:
  std::vector<DeploymentActivity> activities;
  std::optional<std::string> report_activity(const DeploymentActivity& activity) override {
    activities.push_back(activity);
    return std::nullopt;
  }
};

class PicoInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = testing::loopback_client(server)
                 .value();
    release = builtin_pico_release(orchestrator::PicoRegion::other);
    release.download_route = server.url(kPath);
    release.source_page = "https://pico.test/global/software/pico-link";
    release.expected_sha256 = core::sha256_hex(kBuild);
    release.expected_size = kBuild.size();
    verifier.sign(kBuild, "Douyin Vision Co., Ltd.");
    server.on(kPath, ScriptedResponse::text(200, kBuild));
  }
  VendorInstallerTools tools() { return VendorInstallerTools{verifier, client.get(), launcher, clock, nullptr}; }
  fs::path installer() { return pico_installer_path(dir / "data", release); }

  testing::LoopbackHttpsServer server;
  testing::TempDir dir;
  testing::FakeClock clock;
  testing::FakeSignatureVerifier verifier;
  AcceptingLauncher launcher;
  std::shared_ptr<platform::http::HttpClient> client;
  PicoConnectRelease release;
};

TEST_F(PicoInstallerTest, RegionalCacheAndAcquisitionRecord) {
  PicoRecordingSink sink;
  EXPECT_EQ(install_pico_connect(dir / "data", release, tools(), sink), std::nullopt);
  EXPECT_EQ(installer(), dir / "data" / "environment" / "pico-connect" / "other" / "v10.6.6" /
                             "PICOConnect-v10.6.6-win32-x64.exe");
  const json::Value record =
      json::parse_json_value_text(core::read_file(installer().parent_path() / "acquisition.json", 4096).value()).value();
  const json::Object& o = record.as_object();
  EXPECT_EQ(o.find("region")->as_string(), "other");
  EXPECT_EQ(o.find("version")->as_string(), "10.6.6");
  EXPECT_EQ(o.find("expectedSize")->as_unsigned(), kBuild.size());
  EXPECT_EQ(o.find("fileSha256")->as_string(), o.find("expectedSha256")->as_string());
  EXPECT_EQ(o.find("leafSigner")->as_string(), "Douyin Vision Co., Ltd.");
  EXPECT_EQ(launcher.starts, 1);
  // The other region's folder is its own.
  EXPECT_NE(pico_installer_path(dir / "data", builtin_pico_release(orchestrator::PicoRegion::china_mainland)).parent_path(),
            installer().parent_path());
}

TEST_F(PicoInstallerTest, SizeAndDigestRules) {
  fs::create_directories(installer().parent_path());
  std::ofstream(installer()) << kBuild.substr(1);  // one byte short: rejected without hashing
  PicoRecordingSink sink;
  EXPECT_EQ(install_pico_connect(dir / "data", release, tools(), sink), std::nullopt);
  ASSERT_FALSE(sink.activities.empty());
  EXPECT_EQ(sink.activities[0].phase, Phase::cache_rejected);

  std::string altered = kBuild;
  altered[5] ^= 1;
  verifier.sign(altered, "Douyin Vision Co., Ltd.");  // signed, but not the pinned bytes
  std::ofstream(installer(), std::ios::trunc) << altered;
  PicoRecordingSink rejected;
  EXPECT_EQ(install_pico_connect(dir / "data", release, tools(), rejected), std::nullopt);
  EXPECT_EQ(rejected.activities.at(1).phase, Phase::cache_rejected);  // after the first verifying report
  EXPECT_EQ(core::read_file(installer(), 100).value(), kBuild);

  fs::remove(installer());
  server.on(kPath, ScriptedResponse::text(200, kBuild + "x"));
  PicoRecordingSink declared;
  EXPECT_EQ(install_pico_connect(dir / "data", release, tools(), declared), "telvo.deployment.installer_download_failed");
  ScriptedResponse longer;
  longer.chunked_encoding = true;
  longer.chunks = {kBuild, "x"};
  server.on(kPath, longer);
  PicoRecordingSink crossing;
  EXPECT_EQ(install_pico_connect(dir / "data", release, tools(), crossing), "telvo.deployment.installer_integrity_failed");
  EXPECT_FALSE(fs::exists(installer()));
}

TEST(PicoConnectRelease, EachRegionHasItsBuildsPathsAndNoDigestOrSizeBuiltIn) {
  const PicoConnectPaths& china = pico_connect_paths(orchestrator::PicoRegion::china_mainland);
  const PicoConnectPaths& other = pico_connect_paths(orchestrator::PicoRegion::other);
  for (const PicoConnectPaths* paths : {&china, &other}) {
    EXPECT_TRUE(paths->download.ends_with("/10.6.6/win32-x64/" + std::string(kPicoConnectFile))) << paths->download;
    EXPECT_TRUE(paths->source_page.ends_with("/software/pico-link")) << paths->source_page;
  }
  EXPECT_NE(china.download, other.download);
  EXPECT_NE(china.source_page, other.source_page);
  for (auto region : {orchestrator::PicoRegion::china_mainland, orchestrator::PicoRegion::other}) {
    const PicoConnectRelease release = builtin_pico_release(region);
    EXPECT_TRUE(release.expected_sha256.empty());
    EXPECT_EQ(release.expected_size, 0u);
    EXPECT_FALSE(release.pinned());
  }
}

TEST_F(PicoInstallerTest, UnpinnedReleaseIsUnavailable) {
  PicoRecordingSink sink;
  EXPECT_EQ(install_pico_connect(dir / "data", builtin_pico_release(orchestrator::PicoRegion::other), tools(), sink),
            "telvo.deployment.installer_unavailable");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(sink.activities.empty());
}

}  // namespace
}  // namespace telvo::project_manager
