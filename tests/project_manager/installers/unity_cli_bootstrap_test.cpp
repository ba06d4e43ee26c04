#include "project_manager/installers/unity_cli_bootstrap.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/sha256.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_signature_verifier.hpp"
#include "support/https_server.hpp"
#include "support/loopback_client.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedResponse;

const std::string kCli = "MZ pinned unity cli build";

class UnityCliBootstrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = testing::loopback_client(server)
                 .value();
    release.download_url = server.url(std::string(kUnityCliPath));
    release.alternate_url = "https://localhost:" + std::to_string(server.port()) + std::string(kUnityCliPath);
    release.expected_sha256 = core::sha256_hex(kCli);
    release.expected_size = kCli.size();
    verifier.sign(kCli, "Unity Technologies ApS");
    root = dir / "data";
  }
  UnityCliBootstrap bootstrap() { return UnityCliBootstrap{release, verifier, client.get(), clock}; }
  orchestrator::DeploymentInstaller plan() { return plan_unity_cli_bootstrap(root, "C:\\Editors", bootstrap()).value(); }
  fs::path executable() const { return unity_cli_executable_path(root); }
  bool partial_left() const { return fs::exists(executable().parent_path() / "unity.exe.partial"); }

  testing::LoopbackHttpsServer server;
  testing::TempDir dir;
  testing::FakeClock clock;
  testing::FakeSignatureVerifier verifier;
  std::shared_ptr<platform::http::HttpClient> client;
  UnityCliRelease release;
  fs::path root;
};

TEST_F(UnityCliBootstrapTest, DownloadsVerifiesAndPublishes) {
  server.on(std::string(kUnityCliPath), ScriptedResponse::text(200, kCli));
  const orchestrator::DeploymentInstaller planned = plan();
  EXPECT_EQ(planned.kind, orchestrator::InstallerKind::unity_cli_bootstrap);
  EXPECT_EQ(planned.location, (root / "environment" / "unity-cli" / "1.0.0-beta.11" / "bin" / "unity.exe").string());
  EXPECT_EQ(planned.version, "1.0.0-beta.11");
  EXPECT_EQ(planned.file_sha256, release.expected_sha256);
  EXPECT_EQ(planned.editor_root, "C:\\Editors");

  EXPECT_EQ(bootstrap_unity_cli(root, planned, bootstrap()), std::nullopt);
  EXPECT_EQ(core::sha256_file(executable())->hex(), release.expected_sha256);
  EXPECT_FALSE(partial_left());
  EXPECT_EQ(plan_unity_cli_bootstrap(root, "C:\\Editors", bootstrap()), std::nullopt);
  // A step from the older plan touches nothing.
  EXPECT_EQ(bootstrap_unity_cli(root, planned, bootstrap()), "telvo.deployment.plan_changed");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UnityCliBootstrapTest, FollowsOnlyTheReviewedRedirect) {
  server.on("/start", ScriptedResponse::redirect(302, release.alternate_url));
  server.on(std::string(kUnityCliPath), ScriptedResponse::text(200, kCli));
  release.download_url = server.url("/start");
  EXPECT_EQ(bootstrap_unity_cli(root, plan(), bootstrap()), std::nullopt);
  EXPECT_TRUE(fs::exists(executable()));
}

TEST_F(UnityCliBootstrapTest, BadDownloadsLeaveNothingBehind) {
  ScriptedResponse declared_long;
  declared_long.chunks = {kCli + "x"};
  ScriptedResponse chunked_long;
  chunked_long.chunked_encoding = true;
  chunked_long.chunks = {kCli, "x"};
  ScriptedResponse no_length;
  no_length.chunked_encoding = true;
  no_length.chunks = {kCli.substr(0, 5), kCli.substr(5)};
  struct Case {
    const char* name;
    ScriptedResponse response;
    std::optional<std::string> expected;
  };
  std::string altered = kCli;
  altered[3] ^= 1;
  const Case cases[] = {
      {"no declared length", no_length, std::nullopt},
      {"declared one byte more", declared_long, "telvo.deployment.cli_acquisition_failed"},
      {"one byte more", chunked_long, "telvo.deployment.cli_integrity_failed"},
      {"other content", ScriptedResponse::text(200, altered), "telvo.deployment.cli_integrity_failed"},
      {"partial content", ScriptedResponse::text(206, kCli), "telvo.deployment.cli_acquisition_failed"},
      {"not modified", ScriptedResponse::with_status(304), "telvo.deployment.cli_acquisition_failed"},
      {"other host", ScriptedResponse::redirect(302, "https://probe.test/x"), "telvo.deployment.cli_acquisition_failed"},
      {"query added", ScriptedResponse::redirect(302, release.download_url + "?x=1"), "telvo.deployment.cli_acquisition_failed"},
      {"plain http", ScriptedResponse::redirect(302, "http://127.0.0.1/" + std::string(kUnityCliPath)),
       "telvo.deployment.cli_acquisition_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.on(std::string(kUnityCliPath), c.response);
    std::error_code ec;
    fs::remove(executable(), ec);
    EXPECT_EQ(bootstrap_unity_cli(root, plan(), bootstrap()), c.expected);
    EXPECT_FALSE(partial_left());
    EXPECT_EQ(fs::exists(executable()), !c.expected.has_value());
  }
}

TEST_F(UnityCliBootstrapTest, ThirdRedirectAndUnsignedBuildAreRefused) {
  release.download_url = server.url("/a");
  release.alternate_url = server.url("/b");
  server.on("/a", ScriptedResponse::redirect(302, release.alternate_url));
  server.on("/b", ScriptedResponse::redirect(302, release.download_url));
  EXPECT_EQ(bootstrap_unity_cli(root, plan(), bootstrap()), "telvo.deployment.cli_acquisition_failed");
  EXPECT_EQ(server.requests().size(), 3u);  // the third redirect was not followed

  release.download_url = server.url(std::string(kUnityCliPath));
  server.on(std::string(kUnityCliPath), ScriptedResponse::text(200, kCli));
  verifier.sign(kCli, "Unity Technologies");
  EXPECT_EQ(bootstrap_unity_cli(root, plan(), bootstrap()), "telvo.deployment.cli_integrity_failed");
  EXPECT_FALSE(fs::exists(executable()));
  EXPECT_FALSE(partial_left());
}

TEST_F(UnityCliBootstrapTest, UnpinnedOrUnverifiableReleaseIsUnavailable) {
  const orchestrator::DeploymentInstaller planned = plan();
  const platform::UnavailableSignatureVerifier none;
  UnityCliBootstrap unverifiable{release, none, client.get(), clock};
  EXPECT_EQ(plan_unity_cli_bootstrap(root, "C:\\Editors", unverifiable), std::nullopt);
  EXPECT_EQ(bootstrap_unity_cli(root, planned, unverifiable), "telvo.deployment.installer_unavailable");
  UnityCliBootstrap builtin{builtin_unity_cli_release(), verifier, client.get(), clock};
  EXPECT_FALSE(builtin.release.pinned());
  EXPECT_EQ(plan_unity_cli_bootstrap(root, "C:\\Editors", builtin), std::nullopt);
  EXPECT_EQ(bootstrap_unity_cli(root, planned, builtin), "telvo.deployment.installer_unavailable");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(UnityCliBootstrapTest, LeftoverPartialOffersNothing) {
  fs::create_directories(executable().parent_path());
  std::ofstream(executable().parent_path() / "unity.exe.partial") << "x";
  EXPECT_EQ(plan_unity_cli_bootstrap(root, "C:\\Editors", bootstrap()), std::nullopt);
}

TEST_F(UnityCliBootstrapTest, LinkedFolderOffersNothing) {
  TELVO_SKIP_WITHOUT_SYMLINKS();
  fs::remove_all(root);
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", root);
  EXPECT_EQ(plan_unity_cli_bootstrap(root, "C:\\Editors", bootstrap()), std::nullopt);
}

}  // namespace
}  // namespace telvo::project_manager
