#include "project_manager/installers/steam_installer.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/fs.hpp"
#include "core/sha256.hpp"
#include "project_manager/installers/vendor_installer.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_signature_verifier.hpp"
#include "support/https_server.hpp"
#include "support/loopback_client.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

namespace fs = std::filesystem;
using orchestrator::DeploymentActivity;
using orchestrator::DeploymentActivityPhase;
using testing::ScriptedResponse;
using Phase = DeploymentActivityPhase;

const std::string kSetup = "MZ steam setup bytes";

class ScriptedLauncher final : public platform::ElevationLauncher {
 public:
  std::vector<platform::ElevatedInstallerRequest> requests;
  std::vector<std::string> programs_seen;  // the contents of the program at the start
  std::optional<platform::ElevatedStartFailure> failure;
  std::int32_t exit_code = 0;
  Result<platform::ProcessOutcome, platform::ElevatedStartError> start_elevated_installer(
      const platform::ElevatedInstallerRequest& request) override {
    requests.push_back(request);
    programs_seen.push_back(core::read_file(request.program, 1 << 20).value_or("<unreadable>"));
    if (failure) return unexpected(platform::ElevatedStartError{*failure, "scripted"});
    platform::ProcessOutcome outcome;
    outcome.exit_code = exit_code;
    return outcome;
  }
};

class SteamRecordingSink final : public DeploymentProgressSink {
 public:
  std::vector<DeploymentActivity> activities;
  std::optional<Phase> cancel_at;
  std::optional<std::string> report_activity(const DeploymentActivity& activity) override {
    activities.push_back(activity);
    if (cancel_at == activity.phase) return std::string("telvo.deployment.cancelled");
    return std::nullopt;
  }
  std::vector<Phase> phases() const {
    std::vector<Phase> out;
    for (const auto& a : activities) out.push_back(a.phase);
    return out;
  }
};

class SteamInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = testing::loopback_client(server)
                 .value();
    pins.installer_url = server.url(std::string(kSteamInstallerPath));
    pins.vendor_page = "https://store.test/about/";
    verifier.sign(kSetup, "Valve Corp.");
    server.on(std::string(kSteamInstallerPath), ScriptedResponse::text(200, kSetup));
    root = dir / "data";
  }
  SteamInstaller steam() { return SteamInstaller{pins, verifier, client.get(), launcher, clock}; }
  fs::path folder() const { return root / "environment" / "steam"; }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::LoopbackHttpsServer server;
  testing::TempDir dir;
  testing::FakeClock clock{"2026-01-01T00:00:00.000Z"};
  testing::FakeSignatureVerifier verifier;
  ScriptedLauncher launcher;
  std::shared_ptr<platform::http::HttpClient> client;
  SteamInstallerPins pins;
  fs::path root;
};

TEST_F(SteamInstallerTest, DownloadsRecordsAndRunsAPrivateCopy) {
  SteamRecordingSink sink;
  EXPECT_EQ(install_steam_client(root, steam(), sink), std::nullopt);
  EXPECT_EQ(sink.phases(), (std::vector<Phase>{Phase::downloading, Phase::downloading, Phase::downloading,
                                               Phase::verifying, Phase::verifying, Phase::verifying, Phase::verifying,
                                               Phase::installing, Phase::inspecting}));
  EXPECT_EQ(sink.activities[2].completed_bytes, kSetup.size());
  for (const auto& a : sink.activities) EXPECT_EQ(a.source, orchestrator::EditorSource::official);
  EXPECT_EQ(server.requests().at(0).header("User-Agent"), "TELVO-N1");
  EXPECT_EQ(server.requests().at(0).header("Referer"), "https://store.test/about/");

  ASSERT_EQ(launcher.requests.size(), 1u);
  EXPECT_EQ(launcher.requests[0].args, std::vector<std::string>{"/S"});
  EXPECT_EQ(launcher.requests[0].timeout, std::chrono::seconds(1800));
  EXPECT_NE(fs::path(launcher.requests[0].program).parent_path(), folder());  // never the cached name
  EXPECT_EQ(launcher.programs_seen[0], kSetup);
  EXPECT_FALSE(fs::exists(launcher.requests[0].program));
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"SteamSetup.exe", "acquisition.json"}));
  EXPECT_EQ(core::read_file(folder() / "acquisition.json", 4096).value(),
            "{\n  \"source\": \"official\",\n  \"sourcePage\": \"https://store.test/about/\",\n  \"downloadRoute\": \"" +
                pins.installer_url + "\",\n  \"fileSha256\": \"" + core::sha256_hex(kSetup) +
                "\",\n  \"leafSigner\": \"Valve Corp.\"\n}");

  // The verified cache is reused without a request.
  SteamRecordingSink again;
  EXPECT_EQ(install_steam_client(root, steam(), again), std::nullopt);
  EXPECT_EQ(again.phases(), (std::vector<Phase>{Phase::verifying, Phase::verifying, Phase::verifying, Phase::verifying,
                                                Phase::installing, Phase::inspecting}));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(SteamInstallerTest, RejectedCacheIsSetAsideAndReplaced) {
  fs::create_directories(folder());
  std::ofstream(folder() / "SteamSetup.exe") << "MZ other vendor";
  verifier.sign("MZ other vendor", "Valve Corporation");
  SteamRecordingSink sink;
  EXPECT_EQ(install_steam_client(root, steam(), sink), std::nullopt);
  EXPECT_EQ(sink.activities.at(1).phase, Phase::cache_rejected);
  EXPECT_EQ(sink.activities.at(1).cause, "telvo.deployment.installer_integrity_failed");
  const std::vector<std::string> names = leftovers();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "SteamSetup-1767225600000000000.rejected.exe");
  EXPECT_EQ(core::read_file(folder() / names[0], 100).value(), "MZ other vendor");
  EXPECT_EQ(core::read_file(folder() / "SteamSetup.exe", 100).value(), kSetup);
}

TEST_F(SteamInstallerTest, FailuresReportAndLeaveNoDownloadFile) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
    std::vector<Phase> phases;
  };
  const Case cases[] = {
      {"partial content", [&] { server.on(std::string(kSteamInstallerPath), ScriptedResponse::text(206, kSetup)); },
       "telvo.deployment.installer_download_failed", {Phase::downloading, Phase::source_failed}},
      {"redirect to another host",
       [&] { server.on(std::string(kSteamInstallerPath), ScriptedResponse::redirect(302, "https://probe.test/x")); },
       "telvo.deployment.installer_download_failed", {Phase::downloading, Phase::source_failed}},
      {"declared empty", [&] { server.on(std::string(kSteamInstallerPath), ScriptedResponse::text(200, "")); },
       "telvo.deployment.installer_download_failed", {Phase::downloading, Phase::source_failed}},
      {"empty body",
       [&] {
         ScriptedResponse empty;
         empty.chunked_encoding = true;
         server.on(std::string(kSteamInstallerPath), empty);
       },
       "telvo.deployment.installer_integrity_failed", {Phase::downloading, Phase::downloading, Phase::source_failed}},
      {"unsigned", [&] { verifier.signer_by_digest.clear(); }, "telvo.deployment.installer_integrity_failed",
       {Phase::downloading, Phase::downloading, Phase::downloading, Phase::verifying, Phase::source_failed}},
      {"declined", [&] { launcher.failure = platform::ElevatedStartFailure::declined; },
       "telvo.deployment.elevation_declined", {}},
      {"exit code 2", [&] { launcher.exit_code = 2; }, "telvo.deployment.install_failed", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    launcher.requests.clear();
    launcher.programs_seen.clear();
    launcher.failure.reset();
    launcher.exit_code = 0;
    fs::remove_all(root);
    c.arrange();
    SteamRecordingSink sink;
    EXPECT_EQ(install_steam_client(root, steam(), sink), c.expected);
    if (!c.phases.empty()) {
      EXPECT_EQ(sink.phases(), c.phases);
    }
    for (const std::string& name : leftovers()) EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
    if (c.expected == "telvo.deployment.install_failed") {
      EXPECT_EQ(sink.activities.back().phase, Phase::installation_failed);
      EXPECT_EQ(sink.activities.back().cause, "telvo.deployment.install_failed");
    }
    if (c.expected == "telvo.deployment.elevation_declined") {
      EXPECT_EQ(sink.activities.back().phase, Phase::installing);
    }
  }
}

TEST_F(SteamInstallerTest, ThisMachinesRefusingLauncherAnswersElevationRequired) {
  platform::RefusingElevationLauncher refusing;
  SteamRecordingSink sink;
  EXPECT_EQ(install_steam_client(root, SteamInstaller{pins, verifier, client.get(), refusing, clock}, sink),
            "telvo.deployment.elevation_required");
  EXPECT_EQ(sink.activities.back().phase, Phase::installing);
}

TEST_F(SteamInstallerTest, CancelledOrUnavailableOrMisplaced) {
  SteamRecordingSink cancelling;
  cancelling.cancel_at = Phase::verifying;
  EXPECT_EQ(install_steam_client(root, steam(), cancelling), "telvo.deployment.cancelled");
  EXPECT_EQ(cancelling.activities.back().phase, Phase::verifying);
  EXPECT_TRUE(launcher.requests.empty());

  const std::size_t requests = server.requests().size();
  SteamRecordingSink sink;
  SteamInstaller unpinned{SteamInstallerPins{}, verifier, client.get(), launcher, clock};
  EXPECT_EQ(install_steam_client(root, unpinned, sink), "telvo.deployment.installer_unavailable");
  const platform::UnavailableSignatureVerifier none;
  SteamInstaller unverifiable{pins, none, client.get(), launcher, clock};
  EXPECT_EQ(install_steam_client(root, unverifiable, sink), "telvo.deployment.installer_unavailable");
  EXPECT_EQ(server.requests().size(), requests);
}

TEST_F(SteamInstallerTest, AProviderRootWithALinkedEnvironmentFolderIsMisplaced) {
  TELVO_SKIP_WITHOUT_SYMLINKS();
  SteamRecordingSink sink;
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "linked");
  fs::create_directory_symlink(dir / "elsewhere", dir / "linked" / "environment");
  EXPECT_EQ(install_steam_client(dir / "linked", steam(), sink), "telvo.deployment.invalid_location");
  EXPECT_TRUE(sink.activities.empty());
}

// The download follows the vendor installer's redirect rule for the pinned installer address.
TEST(SteamInstallerRedirects, OnlyHttpsToTheInstallerHostTwice) {
  SteamInstallerPins pins{"https://cdn.steam.test/client/installer/SteamSetup.exe", "https://store.test/about/"};
  const std::string& url = pins.installer_url;
  EXPECT_TRUE(guard_same_host_redirect(url, "https://cdn.steam.test/other", 1));
  EXPECT_TRUE(guard_same_host_redirect(url, "https://cdn.steam.test/other", 2));
  EXPECT_FALSE(guard_same_host_redirect(url, "https://cdn.steam.test/other", 3));
  EXPECT_FALSE(guard_same_host_redirect(url, "http://cdn.steam.test/other", 1));
  EXPECT_FALSE(guard_same_host_redirect(url, "https://evil.test/other", 1));
  EXPECT_FALSE(guard_same_host_redirect(url, "https://cdn.steam.test.evil/x", 1));
}

// The built-in pins are the official addresses; the redirect rule holds to their content host.
TEST(SteamInstallerRedirects, TheBuiltInPinsAreTheOfficialAddresses) {
  const SteamInstallerPins pins = builtin_steam_installer_pins();
  EXPECT_TRUE(pins.pinned());
  EXPECT_EQ(pins.installer_url, "https://cdn.cloudflare.steamstatic.com/client/installer/SteamSetup.exe");
  EXPECT_EQ(pins.vendor_page, "https://store.steampowered.com/about/");
  EXPECT_TRUE(guard_steam_installer_redirect(pins, "https://cdn.cloudflare.steamstatic.com/client/x.exe", 1));
  EXPECT_FALSE(guard_steam_installer_redirect(pins, "https://store.steampowered.com/about/", 1));
}

}  // namespace
}  // namespace telvo::project_manager
