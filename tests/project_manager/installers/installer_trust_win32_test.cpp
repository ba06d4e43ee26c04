// The installers' signer check through Authenticode, on programs signed with a test certificate
// by osslsigncode: one names the Steam signer ("Valve Corp."), one another signer ("Valve
// Corporation"). What Wine cannot decide: it trusts any intact signature whatever its root (a
// self-signed test certificate passes), so an unknown root is not tested here; and it has no UAC,
// so the shell's "runas" start runs the installer as it is, where Windows would ask the user.
#include <gtest/gtest.h>

#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/utf16.hpp"
#include "platform/elevated_start.hpp"
#include "platform/signature_verifier.hpp"
#include "platform/win32_test_child.hpp"
#include "project_manager/installers/steam_installer.hpp"
#include "project_manager/installers/trust_checks.hpp"
#include "support/fake_clock.hpp"
#include "support/https_server.hpp"
#include "support/loopback_client.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

namespace fs = std::filesystem;
using orchestrator::DeploymentActivity;
using orchestrator::DeploymentActivityPhase;

fs::path signed_program(const char* tag) {
  return testing::test_child_path().parent_path() / ("installer_signed_" + std::string(tag) + ".exe");
}

#define SKIP_WITHOUT_SIGNED_PROGRAMS()                                                         \
  if (!fs::exists(signed_program("valve")) || !fs::exists(signed_program("other"))) {          \
    GTEST_SKIP() << "no signed test programs: the build machine lacks openssl or osslsigncode"; \
  }

bool signer_matches(const fs::path& path, std::span<const std::string_view> signers) {
  auto file = core::open_regular_file(path);
  if (!file.has_value()) return false;
  return verify_installer_signer(platform::system_signature_verifier(), path, *file, signers);
}

TEST(InstallerTrustWin32, OnlyTheSignerNamesOfTheInstallersSetMatch) {
  SKIP_WITHOUT_SIGNED_PROGRAMS();
  struct Case {
    fs::path program;
    std::span<const std::string_view> signers;
    bool matches;
  };
  const Case cases[] = {
      {signed_program("valve"), kSteamSigners, true},
      {signed_program("other"), kSteamSigners, false},  // a whole signature of another signer
      {signed_program("valve"), kPicoSigners, false},
      {signed_program("valve"), kUnityVendorSigners, false},
      {testing::test_child_path(), kSteamSigners, false},  // no signature
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::path_utf8_lossy(c.program));
    EXPECT_EQ(signer_matches(c.program, c.signers), c.matches);
  }
  EXPECT_TRUE(platform::system_signature_verifier().available());
}

class PhaseSink final : public DeploymentProgressSink {
 public:
  std::vector<DeploymentActivity> activities;
  std::optional<std::string> report_activity(const DeploymentActivity& activity) override {
    activities.push_back(activity);
    return std::nullopt;
  }
};

class SteamOnWindows : public ::testing::Test {
 protected:
  std::optional<std::string> install(const fs::path& served) {
    server.on(std::string(kSteamInstallerPath),
              testing::ScriptedResponse::text(200, core::read_file(served, 1 << 26).value()));
    SteamInstallerPins pins;
    pins.installer_url = server.url(std::string(kSteamInstallerPath));
    pins.vendor_page = "https://store.test/about/";
    auto client = testing::loopback_client(server).value();
    auto launcher = platform::system_elevation_launcher();
    return install_steam_client(root, SteamInstaller{pins, platform::system_signature_verifier(), client.get(),
                                                     *launcher, clock},
                                sink);
  }
  fs::path folder() const { return root / "environment" / "steam"; }

  testing::LoopbackHttpsServer server;
  testing::TempDir dir;
  fs::path root = dir / "data";
  testing::FakeClock clock{"2026-01-01T00:00:00.000Z"};
  PhaseSink sink;
};

TEST_F(SteamOnWindows, AnInstallerSignedByAnotherSignerIsRefusedAndChangesNothing) {
  SKIP_WITHOUT_SIGNED_PROGRAMS();
  EXPECT_EQ(install(signed_program("other")), "telvo.deployment.installer_integrity_failed");
  EXPECT_FALSE(fs::exists(folder() / "SteamSetup.exe"));
  EXPECT_FALSE(fs::exists(folder() / "acquisition.json"));
  for (const DeploymentActivity& a : sink.activities) EXPECT_NE(a.phase, DeploymentActivityPhase::installing);
}

TEST_F(SteamOnWindows, AnInstallerOfTheSteamSignerIsKeptAndStartedThroughTheShell) {
  SKIP_WITHOUT_SIGNED_PROGRAMS();
  // The child program answers the silent installer's "/S" as an unknown mode with exit code 100:
  // the Part's answer to an installer that fails. On Windows the user may decline the prompt
  // instead.
  const std::optional<std::string> answer = install(signed_program("valve"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(*answer == "telvo.deployment.install_failed" || *answer == "telvo.deployment.elevation_declined")
      << *answer;
  EXPECT_TRUE(fs::exists(folder() / "SteamSetup.exe"));
  const std::string record = core::read_file(folder() / "acquisition.json", 4096).value();
  EXPECT_NE(record.find("\"leafSigner\": \"Valve Corp.\""), std::string::npos) << record;
}

}  // namespace
}  // namespace telvo::project_manager
