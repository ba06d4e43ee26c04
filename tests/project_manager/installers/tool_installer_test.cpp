#include "project_manager/installers/tool_installer.hpp"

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

const std::string kInstaller = "MZ" + std::string(100, 'v');
const std::string kToolPath = "/vrcx-team/VRCX/releases/download/v2026.09.16/VRCX_2026.09.16_Setup.exe";

class ScriptedTable final : public platform::ProcessTable {
 public:
  std::vector<std::vector<std::string>> answers;  // image names per call; the last one repeats
  mutable std::size_t calls = 0;
  Result<std::vector<platform::ProcessEntry>, platform::OsError> list_processes() const override {
    std::vector<platform::ProcessEntry> entries;
    if (!answers.empty()) {
      for (const std::string& name : answers[std::min(calls, answers.size() - 1)]) {
        platform::ProcessEntry entry;
        entry.image_name = name;
        entries.push_back(entry);
      }
    }
    ++calls;
    return entries;
  }
  Result<platform::ProcessIdentity, platform::OsError> read_process_identity(std::uint32_t) const override {
    return unexpected(platform::OsError::from_code(3));
  }
};

class RecordingRunner final : public platform::ProcessRunner {
 public:
  std::vector<platform::ProcessSpec> specs;
  std::vector<std::string> programs_seen;
  std::int32_t exit_code = 0;
  Result<platform::ProcessOutcome, core::IoError> run_process_cancellable(const platform::ProcessSpec& spec,
                                                                        const platform::IsCancelled&) override {
    specs.push_back(spec);
    programs_seen.push_back(core::read_file(spec.program, 1 << 20).value_or(""));
    platform::ProcessOutcome outcome;
    outcome.exit_code = exit_code;
    return outcome;
  }
};

class DecliningLauncher final : public platform::ElevationLauncher {
 public:
  Result<platform::ProcessOutcome, platform::ElevatedStartError> start_elevated_installer(
      const platform::ElevatedInstallerRequest&) override {
    return unexpected(platform::ElevatedStartError{platform::ElevatedStartFailure::declined, "declined"});
  }
};

class ToolRecordingSink final : public DeploymentProgressSink {
 public:
  std::vector<DeploymentActivity> activities;
  std::optional<std::string> report_activity(const DeploymentActivity& activity) override {
    activities.push_back(activity);
    return std::nullopt;
  }
};

class ToolInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = testing::loopback_client(server)
                 .value();
    url = server.url(kToolPath);
    sha = core::sha256_hex(kInstaller);
    descriptor = *orchestrator::find_official_tool("vrcx");
    descriptor.project_page = "https://code.test/vrcx-team/VRCX";
    descriptor.download_url = url;
    descriptor.expected_sha256 = sha;
    descriptor.expected_size = kInstaller.size();
    setup.find = [this](std::string_view id) -> const orchestrator::OfficialToolDescriptor* {
      return id == "vrcx" ? &descriptor : nullptr;
    };
    setup.processes = &table;
    server.on(kToolPath, ScriptedResponse::text(200, kInstaller));
  }
  VendorInstallerTools tools() { return VendorInstallerTools{verifier, client.get(), launcher, clock, &runner}; }

  testing::LoopbackHttpsServer server;
  testing::TempDir dir;
  testing::FakeClock clock;
  const platform::UnavailableSignatureVerifier verifier{};  // tools rest on their digest
  DecliningLauncher launcher;
  RecordingRunner runner;
  ScriptedTable table;
  std::shared_ptr<platform::http::HttpClient> client;
  std::string url;
  std::string sha;
  orchestrator::OfficialToolDescriptor descriptor;
  ToolInstallerSetup setup;
};

TEST_F(ToolInstallerTest, DownloadsVerifiesAndRunsWithoutRaisedRights) {
  ToolRecordingSink sink;
  EXPECT_EQ(install_official_tool(dir / "data", "vrcx", setup, tools(), sink), std::nullopt);
  const fs::path installer = dir / "data/environment/official-tools/vrcx/v2026.09.16/VRCX_2026.09.16_Setup.exe";
  EXPECT_EQ(tool_installer_path(dir / "data", descriptor), installer);
  EXPECT_EQ(core::read_file(installer, 1000).value(), kInstaller);
  const json::Value record =
      json::parse_json_value_text(core::read_file(installer.parent_path() / "acquisition.json", 4096).value()).value();
  EXPECT_EQ(record.as_object().find("toolId")->as_string(), "vrcx");
  EXPECT_TRUE(record.as_object().find("mirrorEligible")->as_bool());
  EXPECT_EQ(record.as_object().find("fileSha256")->as_string(), sha);
  EXPECT_EQ(server.requests().at(0).header("User-Agent"), "TELVO-N2");
  EXPECT_EQ(server.requests().at(0).header("Referer"), "");
  ASSERT_EQ(runner.specs.size(), 1u);
  EXPECT_EQ(runner.specs[0].args, std::vector<std::string>{"/S"});
  EXPECT_EQ(runner.programs_seen[0], kInstaller);
  EXPECT_NE(runner.specs[0].program, installer);
  EXPECT_EQ(sink.activities.back().phase, Phase::inspecting);
  for (const auto& entry : fs::directory_iterator(installer.parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
  }
}

TEST_F(ToolInstallerTest, RefusedWhileTheToolRunsAndForUnknownOrUnpinnedTools) {
  ToolRecordingSink sink;
  table.answers = {{"explorer.exe", "VRCX.exe"}};
  EXPECT_EQ(install_official_tool(dir / "data", "vrcx", setup, tools(), sink), "telvo.deployment.tool_running");
  EXPECT_TRUE(server.requests().empty());
  table.answers = {{}, {"vrcx.EXE"}};  // started while the installer was fetched
  table.calls = 0;
  EXPECT_EQ(install_official_tool(dir / "data", "vrcx", setup, tools(), sink), "telvo.deployment.tool_running");
  EXPECT_TRUE(runner.specs.empty());
  for (const auto& a : sink.activities) EXPECT_NE(a.phase, Phase::installation_failed);

  EXPECT_EQ(install_official_tool(dir / "other", "unknown", setup, tools(), sink), "telvo.deployment.invalid_intent");
  EXPECT_FALSE(fs::exists(dir / "other"));
  ToolInstallerSetup builtin;
  EXPECT_EQ(install_official_tool(dir / "other", "vrcx", builtin, tools(), sink),
            "telvo.deployment.installer_unavailable");
  EXPECT_FALSE(fs::exists(dir / "other"));
}

TEST_F(ToolInstallerTest, ProgramWithoutMzHeadAndDeclinedElevation) {
  const std::string not_mz = "ZM" + std::string(100, 'v');
  const std::string not_mz_sha = core::sha256_hex(not_mz);  // the descriptor holds views
  descriptor.expected_sha256 = not_mz_sha;
  server.on(kToolPath, ScriptedResponse::text(200, not_mz));
  ToolRecordingSink sink;
  EXPECT_EQ(install_official_tool(dir / "data", "vrcx", setup, tools(), sink),
            "telvo.deployment.installer_integrity_failed");
  EXPECT_EQ(sink.activities.back().phase, Phase::source_failed);

  descriptor.expected_sha256 = sha;
  descriptor.elevated = true;
  server.on(kToolPath, ScriptedResponse::text(200, kInstaller));
  ToolRecordingSink declined;
  EXPECT_EQ(install_official_tool(dir / "data", "vrcx", setup, tools(), declined), "telvo.deployment.elevation_declined");
  EXPECT_EQ(declined.activities.back().phase, Phase::installing);
}

TEST(ToolInstallerRedirects, ReviewedHostsOverHttpsThreeTimes) {
  const std::vector<std::string> hosts = {"code.test", "assets.code.test", "objects.code.test"};
  EXPECT_TRUE(check_tool_installer_redirect(hosts, "https://assets.code.test/x", 1));
  EXPECT_TRUE(check_tool_installer_redirect(hosts, "https://objects.code.test/x", 3));
  EXPECT_FALSE(check_tool_installer_redirect(hosts, "https://objects.code.test/x", 4));
  EXPECT_FALSE(check_tool_installer_redirect(hosts, "http://code.test/x", 1));
  EXPECT_FALSE(check_tool_installer_redirect(hosts, "https://evil.test/x", 1));
  EXPECT_FALSE(check_tool_installer_redirect({}, "https://code.test/x", 1));
}

}  // namespace
}  // namespace telvo::project_manager
