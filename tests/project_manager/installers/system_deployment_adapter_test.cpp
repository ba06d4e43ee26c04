#include "project_manager/installers/system_deployment_adapter.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

#include "core/ascii.hpp"
#include "core/sha256.hpp"
#include "platform/registry_source.hpp"
#include "project_manager/installers/deployment_mutex.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_signature_verifier.hpp"
#include "support/https_server.hpp"
#include "support/loopback_client.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace system_deployment_adapter_test {

namespace fs = std::filesystem;
using orchestrator::DeploymentAction;
using orchestrator::DeploymentActivity;
using orchestrator::DeploymentActivityPhase;
using orchestrator::DeploymentInstaller;
using orchestrator::DeploymentIntent;
using orchestrator::DeploymentPurpose;
using orchestrator::DeploymentReason;
using orchestrator::DeploymentStep;
using orchestrator::DeploymentTool;
using orchestrator::InstallerKind;

class CliScript final : public platform::ProcessRunner {
 public:
  std::map<std::string, std::string> answers;  // joined arguments → stdout of a clean exit
  int runs = 0;
  Result<platform::ProcessOutcome, core::IoError> run_process_cancellable(const platform::ProcessSpec& spec,
                                                                        const platform::IsCancelled&) override {
    ++runs;
    std::string joined;
    for (const auto& a : spec.args) joined += (joined.empty() ? "" : " ") + a;
    platform::ProcessOutcome o;
    o.tree_ended = true;
    o.exit_code = 1;
    if (auto found = answers.find(joined); found != answers.end()) {
      o.exit_code = 0;
      o.stdout_text = found->second;
    }
    return o;
  }
};

class RecordingSink final : public DeploymentProgressSink {
 public:
  std::vector<DeploymentActivity> activities;
  std::optional<std::size_t> cancel_at;  // answer "cancelled" to this report (0-based)
  std::optional<std::string> report_activity(const DeploymentActivity& activity) override {
    activities.push_back(activity);
    if (cancel_at && activities.size() - 1 == *cancel_at) return std::string("telvo.deployment.cancelled");
    return std::nullopt;
  }
};

void touch(const fs::path& path, const std::string& contents = "MZ") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << contents;
}

// The tests' own deployment mutex, which no deployment of this logon takes.
constexpr std::string_view kTestMutex = "Local\\TELVO.EnvironmentDeployment.adapter-test";

// Whether another step could take the test mutex now (a Windows mutex is its holding thread's
// own, so this asks from another thread).
bool mutex_free(const fs::path& folder) {
  bool free = false;
  std::thread([&] { free = take_deployment_mutex(folder, kTestMutex).has_value(); }).join();
  return free;
}

const std::string kModules =
    "--no-log-proxy --format json install-modules --editor-version 2022.3.22f1 --module android "
    "android-sdk-ndk-tools android-open-jdk";

// Every editor found here is the pinned one (Windows reads it from the program's version
// resource, which the test's stand-in programs lack).
class PinnedEditorVersions final : public platform::FileVersionSource {
 public:
  Result<std::vector<std::string>, std::string> read_file_version(const fs::path&) const override {
    return std::vector<std::string>{"2022.3.22f1"};
  }
};

// Windows differs from Linux in spelling: "\\" instead of "/", letter case not counting.
std::string other_spelling(std::string text) {
  for (char& c : text) c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class DeploymentAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program = dir / "cli" / "unity.exe";
    touch(program, "MZ cli");
    verifier.sign("MZ cli", "Unity Technologies ApS");
    runner->answers = {
        {"--version", "1.0.0-beta.11\n"},
        {"install --help", "Usage: unity install --changeset --dry-run --force --architecture"},
        {"install-modules --help", "Usage: unity install-modules --editor-version --module"},
        {"install-path --get", other_spelling(root_text) + "/"},
        {kModules, R"({"success":true,"command":"install-modules","errors":[]})"},
    };
  }
  DeploymentAdapterParts parts() {
    DeploymentAdapterParts p;
    p.probe.registry = std::make_shared<platform::EmptyRegistrySource>();
    p.probe.paths = windows ? platform::PathMapper() : platform::PathMapper(dir / "drives");
    p.probe.steam_root_candidates = {(dir / "Steam").string()};
    p.runner = runner;
    p.clock = clock;
    p.verifier = &verifier;
    p.versions = &versions;
    p.provider_data_root = dir / "data";
    p.unity_cli_candidates = {dir / "data" / "missing" / "unity.exe", program};
    p.mutex_folder = dir / "mutex";
    p.mutex_name = std::string(kTestMutex);
    p.env = platform::fixed_environment({});
    return p;
  }
  fs::path editors() { return *orchestrator::native_path(parts().probe, root_text); }
  DeploymentIntent intent(std::vector<DeploymentPurpose> purposes = {DeploymentPurpose::pc_avatar}) {
    DeploymentIntent i;
    i.purposes = std::move(purposes);
    i.editor_root = root_text;
    return i;
  }
  DeploymentInstaller cli_installer(std::optional<std::string> editor_root = std::nullopt) {
    if (!editor_root) editor_root = other_spelling(root_text);
    return DeploymentInstaller{InstallerKind::unity_cli, program.string(), "1.0.0-beta.11",
                               core::ascii_upper(core::sha256_hex(std::string_view("MZ cli"))), std::move(*editor_root)};
  }
  static DeploymentStep step(std::string component, DeploymentAction action) {
    DeploymentStep s;
    s.component = std::move(component);
    s.action = action;
    s.reason = DeploymentReason::missing;
    return s;
  }

  testing::TempDir dir;
  // The editors root as a Windows path text: below the test's drive tree on Linux, in the
  // temporary folder on Windows (whose drive paths are this machine's own).
  const bool windows = fs::path::preferred_separator == '\\';
  const std::string root_text = windows ? (dir / "Editors").string() : "C:\\Unity\\Editors";
  PinnedEditorVersions versions;
  fs::path program;
  std::shared_ptr<CliScript> runner = std::make_shared<CliScript>();
  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
  testing::FakeSignatureVerifier verifier;
};

TEST_F(DeploymentAdapterTest, StepsRefusedBeforeAnyInstallation) {
  SystemDeploymentAdapter adapter(parts());
  RecordingSink sink;
  DeploymentIntent no_purpose = intent({});
  EXPECT_EQ(adapter.run_deployment_step(no_purpose, step("steam", DeploymentAction::install_steam), std::nullopt, sink),
            "telvo.deployment.invalid_intent");
  EXPECT_FALSE(fs::exists(dir / "mutex"));  // the mutex was never touched

  DeploymentIntent with_vrct = intent();
  with_vrct.tools = {DeploymentTool::vrct};
  struct Case {
    DeploymentIntent intent;
    DeploymentStep step;
    std::optional<DeploymentInstaller> installer;
    std::string expected;
  };
  const Case cases[] = {
      {intent(), step("steam", DeploymentAction::retain), std::nullopt, "telvo.deployment.action_refused"},
      {intent(), step("steam", DeploymentAction::manual_install), std::nullopt, "telvo.deployment.action_refused"},
      {intent(), step("unity_editor", DeploymentAction::inspect), std::nullopt, "telvo.deployment.action_refused"},
      {with_vrct, step("vrcx", DeploymentAction::install_official_tool), std::nullopt, "telvo.deployment.invalid_intent"},
      {intent(), step("pico_runtime", DeploymentAction::install_pico_runtime), std::nullopt,
       "telvo.deployment.invalid_intent"},
      {intent(), step("unity_editor", DeploymentAction::install_editor), std::nullopt,
       "telvo.deployment.installer_unavailable"},
      {intent(), step("unity_cli", DeploymentAction::install_unity_cli), std::nullopt,
       "telvo.deployment.installer_unavailable"},
      {intent(), step("android_modules", DeploymentAction::add_android_modules), cli_installer("D:\\Other"),
       "telvo.deployment.plan_changed"},
      {intent(), step("steam", DeploymentAction::install_steam), std::nullopt, "telvo.deployment.installer_unavailable"},
      {with_vrct, step("vrct", DeploymentAction::install_official_tool), std::nullopt,
       "telvo.deployment.installer_unavailable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(adapter.run_deployment_step(c.intent, c.step, c.installer, sink), c.expected) << c.step.component;
    EXPECT_TRUE(mutex_free(dir / "mutex"));  // free again after the step
  }
  EXPECT_EQ(runner->runs, 0);
  EXPECT_TRUE(sink.activities.empty());

  {
    auto held = take_deployment_mutex(dir / "mutex", kTestMutex);
    ASSERT_TRUE(held.has_value());
    std::optional<std::string> answer;
    std::thread([&] {
      answer = adapter.run_deployment_step(intent(), step("steam", DeploymentAction::retain), std::nullopt, sink);
    }).join();
    EXPECT_EQ(answer, "telvo.deployment.busy");
  }
  DeploymentAdapterParts no_root = parts();
  no_root.provider_data_root = "relative/data";
  SystemDeploymentAdapter rootless(std::move(no_root));
  EXPECT_EQ(rootless.run_deployment_step(intent(), step("steam", DeploymentAction::install_steam), std::nullopt, sink),
            "telvo.deployment.invalid_location");
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(DeploymentAdapterTest, ModulesThroughTheCliAreVerifiedOnce) {
  SystemDeploymentAdapter adapter(parts());
  const fs::path editor = editors() / "2022.3.22f1";
  touch(editor / "Editor" / "Unity.exe");
  RecordingSink sink;
  const DeploymentStep modules = step("android_modules", DeploymentAction::add_android_modules);
  EXPECT_EQ(adapter.run_deployment_step(intent(), modules, cli_installer(), sink), "telvo.deployment.verification_failed");

  const fs::path player = editor / "Editor" / "Data" / "PlaybackEngines" / "AndroidPlayer";
  for (const char* file : {"SDK/platform-tools/adb.exe", "NDK/source.properties", "OpenJDK/bin/java.exe",
                           "UnityEditor.Android.Extensions.dll"}) {
    touch(player / file);
  }
  EXPECT_EQ(adapter.run_deployment_step(intent(), modules, cli_installer(), sink), std::nullopt);

  auto observed = adapter.observe_deployment_environment(intent()).value();
  ASSERT_GE(observed.size(), 3u);
  const auto tail = std::vector<orchestrator::DeploymentObservation>(observed.end() - 3, observed.end());
  EXPECT_EQ(tail[0], (orchestrator::DeploymentObservation{"android_modules", DeploymentReason::verified,
                                                           player.string(), "2022.3.22f1"}));
  EXPECT_EQ(tail[1], (orchestrator::DeploymentObservation{"unity_editor", DeploymentReason::verified, editor.string(),
                                                           "2022.3.22f1"}));
  EXPECT_EQ(tail[2], (orchestrator::DeploymentObservation{"unity_cli", DeploymentReason::verified, program.string(),
                                                           "1.0.0-beta.11"}));
  EXPECT_EQ(adapter.resolve_deployment_installer(intent()), cli_installer(root_text));
  EXPECT_EQ(adapter.resolve_deployment_installer(intent({DeploymentPurpose::desktop_play})), std::nullopt);

  // An unfit candidate is "unsuitable" with its path; without one the CLI is "missing".
  verifier.signer_by_digest.clear();
  observed = adapter.observe_deployment_environment(intent()).value();
  EXPECT_EQ(observed.back(), (orchestrator::DeploymentObservation{"unity_cli", DeploymentReason::unsuitable,
                                                                   program.string(), std::nullopt}));
  fs::remove(program);
  EXPECT_EQ(adapter.observe_deployment_environment(intent()).value().back().presence, DeploymentReason::missing);
}

TEST_F(DeploymentAdapterTest, InstalledComponentsAreObservedUpToSixteenTimesASecondApart) {
  DeploymentAdapterParts p = parts();
  int installs = 0;
  p.installers.steam = [&](orchestrator::DeploymentActivitySink&) -> std::optional<std::string> {
    ++installs;
    return std::nullopt;
  };
  SystemDeploymentAdapter adapter(std::move(p));
  fs::create_directories(dir / "Steam");
  clock->set_on_sleep([&](int sleeps) {
    if (sleeps == 5) touch(dir / "Steam" / "steam.exe");
  });
  RecordingSink sink;
  const DeploymentStep steam = step("steam", DeploymentAction::install_steam);
  EXPECT_EQ(adapter.run_deployment_step(intent(), steam, std::nullopt, sink), std::nullopt);
  EXPECT_EQ(clock->sleeps(), 5);
  ASSERT_EQ(sink.activities.size(), 6u);
  DeploymentActivity inspecting;
  inspecting.phase = DeploymentActivityPhase::inspecting;
  inspecting.source = orchestrator::EditorSource::official;
  EXPECT_EQ(sink.activities.back(), inspecting);

  fs::remove(dir / "Steam" / "steam.exe");
  clock->set_on_sleep(nullptr);
  clock->reset_sleeps();
  RecordingSink never;
  EXPECT_EQ(adapter.run_deployment_step(intent(), steam, std::nullopt, never), "telvo.deployment.verification_failed");
  EXPECT_EQ(clock->sleeps(), 15);
  EXPECT_EQ(never.activities.size(), 16u);

  RecordingSink cancelling;
  cancelling.cancel_at = 2;
  EXPECT_EQ(adapter.run_deployment_step(intent(), steam, std::nullopt, cancelling), "telvo.deployment.cancelled");
  EXPECT_EQ(cancelling.activities.size(), 3u);
  EXPECT_EQ(installs, 3);
}

TEST(DownloadRegion, ProbedOnceForTenMinutesAndUnknownWithoutATraceHost) {
  testing::LoopbackHttpsServer server;
  server.on("/cdn-cgi/trace", testing::ScriptedResponse::text(200, "h=x\nloc=CN\r\nip=1\n"));
  server.on("/big", testing::ScriptedResponse::text(200, std::string(10'000, 'a')));
  server.on("/moved", testing::ScriptedResponse::redirect(301, "https://127.0.0.1/cdn-cgi/trace"));
  auto client = testing::loopback_client(server)
                    .value();
  auto clock = std::make_shared<testing::FakeClock>();
  RegionCache cache(client, server.url("/cdn-cgi/trace"), clock);
  EXPECT_EQ(cache.detect_download_region(), orchestrator::NetworkRegion::china_mainland);
  clock->advance(std::chrono::seconds(599));
  EXPECT_EQ(cache.detect_download_region(), orchestrator::NetworkRegion::china_mainland);
  EXPECT_EQ(server.requests().size(), 1u);
  clock->advance(std::chrono::seconds(1));
  server.on("/cdn-cgi/trace", testing::ScriptedResponse::text(200, "loc=JP\n"));
  EXPECT_EQ(cache.detect_download_region(), orchestrator::NetworkRegion::other);
  EXPECT_EQ(server.requests().size(), 2u);

  EXPECT_EQ(probe_download_region(client.get(), server.url("/big")), orchestrator::NetworkRegion::unknown);
  EXPECT_EQ(probe_download_region(client.get(), server.url("/moved")), orchestrator::NetworkRegion::unknown);
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(probe_download_region(client.get(), ""), orchestrator::NetworkRegion::unknown);
  EXPECT_EQ(server.requests().size(), 4u);
}

}  // namespace system_deployment_adapter_test
}  // namespace telvo::project_manager
