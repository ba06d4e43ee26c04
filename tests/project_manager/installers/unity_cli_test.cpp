#include "project_manager/installers/unity_cli.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/ascii.hpp"
#include "core/sha256.hpp"
#include "support/fake_signature_verifier.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

namespace fs = std::filesystem;
using orchestrator::DeploymentAction;
using orchestrator::DeploymentActivity;
using orchestrator::DeploymentActivityPhase;
using orchestrator::DeploymentInstaller;
using orchestrator::InstallerKind;

// Answers by the joined argument list; unknown commands exit 1. Records every spec.
class CliScript final : public platform::ProcessRunner {
 public:
  std::map<std::string, platform::ProcessOutcome> answers;
  std::vector<platform::ProcessSpec> specs;

  void answer(const std::string& args, std::string stdout_text, std::int32_t exit_code = 0) {
    platform::ProcessOutcome o;
    o.stdout_text = std::move(stdout_text);
    o.exit_code = exit_code;
    o.tree_ended = true;
    answers[args] = o;
  }
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& spec : specs) out.push_back(join(spec.args));
    return out;
  }
  static std::string join(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
  }
  Result<platform::ProcessOutcome, core::IoError> run_process_cancellable(const platform::ProcessSpec& spec,
                                                                        const platform::IsCancelled&) override {
    specs.push_back(spec);
    auto found = answers.find(join(spec.args));
    if (found != answers.end()) return found->second;
    platform::ProcessOutcome failed;
    failed.exit_code = 1;
    failed.tree_ended = true;
    return failed;
  }
};

class RecordingDeploymentSink final : public DeploymentProgressSink {
 public:
  std::vector<DeploymentActivity> activities;
  std::optional<std::string> answer;
  std::optional<std::string> report_activity(const DeploymentActivity& activity) override {
    activities.push_back(activity);
    return answer;
  }
};

const std::string kInstallHelp = "Usage: unity install [options]\n --changeset --dry-run --force --architecture\n";
const std::string kModulesHelp = "Usage: unity install-modules --editor-version <v> --module <m...>\n";
const std::string kEditorRoot = "C:\\Unity\\Editors";

class UnityCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program = dir / "cli" / "unity.exe";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "MZ unity cli";
    verifier.sign("MZ unity cli", "Unity Technologies SF");
    script.answer("--version", " 1.0.0-beta.11\r\n");
    script.answer("install --help", kInstallHelp);
    script.answer("install-modules --help", kModulesHelp);
    script.answer("install-path --get", "C:/Unity/Editors/\n");
    script.answer("-- --headless help", "commands: install-modules install-path\n");
    script.answer("-- --headless install-path --get", "c:\\unity\\editors");
  }
  UnityCliContext cli() { return UnityCliContext{script, verifier}; }
  DeploymentInstaller described(InstallerKind kind) {
    return DeploymentInstaller{kind, program.string(),
                               std::string(kind == InstallerKind::hub_cli ? "legacy-hub-cli" : "1.0.0-beta.11"),
                               core::ascii_upper(core::sha256_hex(std::string_view("MZ unity cli"))), kEditorRoot};
  }

  testing::TempDir dir;
  fs::path program;
  CliScript script;
  testing::FakeSignatureVerifier verifier;
};

TEST_F(UnityCliTest, ProbeDescribesAFitCliAndHubCli) {
  EXPECT_EQ(probe_unity_cli(cli(), program, InstallerKind::unity_cli, kEditorRoot), described(InstallerKind::unity_cli));
  EXPECT_EQ(probe_unity_cli(cli(), program, InstallerKind::hub_cli, kEditorRoot), described(InstallerKind::hub_cli));
  EXPECT_EQ(probe_unity_cli(cli(), program, InstallerKind::unity_cli_bootstrap, kEditorRoot), std::nullopt);
  const auto& spec = script.specs.front();
  EXPECT_EQ(spec.max_output_bytes, 65'536u);
  EXPECT_EQ(spec.timeout, std::chrono::seconds(30));
  EXPECT_EQ(spec.env_set.at("UNITY_NON_INTERACTIVE"), "1");
  EXPECT_NE(std::find(spec.env_remove.begin(), spec.env_remove.end(), "UNITY_AUTH_TOKEN"), spec.env_remove.end());
}

TEST_F(UnityCliTest, ProbeRefusesUnfitPrograms) {
  struct Case {
    const char* name;
    std::function<void()> change;
    ::telvo::testing::Plant plants = ::telvo::testing::Plant::nothing;
  };
  const Case cases[] = {
      {"newer version", [&] { script.answer("--version", "1.0.0-beta.12"); }},
      {"version with more text", [&] { script.answer("--version", "1.0.0-beta.11 (build 7)"); }},
      {"help without --force", [&] { script.answer("install --help", "Usage: unity install --changeset --dry-run --architecture"); }},
      {"modules help failing", [&] { script.answer("install-modules --help", kModulesHelp, 2); }},
      {"another install path", [&] { script.answer("install-path --get", "D:\\Other"); }},
      {"unsigned", [&] { verifier.signer_by_digest.clear(); }},
      {"other signer", [&] { verifier.sign("MZ unity cli", "Unity Technologies"); }},
      {"empty program", [&] {
         std::ofstream(program, std::ios::trunc).flush();
         verifier.sign("", "Unity Technologies SF");
       }},
      {"linked folder", [&] {
         fs::rename(dir / "cli", dir / "real");
         fs::create_directory_symlink(dir / "real", dir / "cli");
       }, ::telvo::testing::Plant::link},
  };
  ::telvo::testing::CasesNotRun not_run;
  for (const Case& c : cases) {
    if (!not_run.can_run(c.name, c.plants)) continue;
    SetUp();
    if (fs::is_symlink(dir / "cli")) {
      fs::remove(dir / "cli");
      fs::rename(dir / "real", dir / "cli");
    }
    c.change();
    EXPECT_EQ(probe_unity_cli(cli(), program, InstallerKind::unity_cli, kEditorRoot), std::nullopt) << c.name;
  }
  EXPECT_EQ(probe_unity_cli(cli(), "unity.exe", InstallerKind::unity_cli, kEditorRoot), std::nullopt);
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST_F(UnityCliTest, InstallCommandLinesPerKind) {
  script.answer("--no-log-proxy --format json install-modules --editor-version 2022.3.22f1 --module android "
                "android-sdk-ndk-tools android-open-jdk",
                R"({"success":true,"command":"install-modules","errors":[]})");
  struct Case {
    InstallerKind kind;
    DeploymentAction action;
    std::string command;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {InstallerKind::unity_cli, DeploymentAction::add_android_modules,
       "--no-log-proxy --format json install-modules --editor-version 2022.3.22f1 --module android "
       "android-sdk-ndk-tools android-open-jdk",
       std::nullopt},
      {InstallerKind::hub_cli, DeploymentAction::add_android_modules,
       "-- --headless install-modules --version 2022.3.22f1 --module android android-sdk-ndk-tools android-open-jdk "
       "--errors",
       "telvo.deployment.install_failed"},
      {InstallerKind::hub_cli, DeploymentAction::install_editor,
       "-- --headless install --version 2022.3.22f1 --changeset 887be4894c44 --errors", "telvo.deployment.install_failed"},
  };
  for (const Case& c : cases) {
    script.specs.clear();
    RecordingDeploymentSink sink;
    UnityCliStep step{c.action, described(c.kind), {}, {}};
    EXPECT_EQ(install_through_unity_cli(cli(), step, nullptr, sink), c.result) << c.command;
    EXPECT_EQ(script.commands().back(), c.command);
    EXPECT_EQ(script.specs.back().timeout, std::chrono::seconds(7200));
    ASSERT_EQ(sink.activities.size(), 1u);
    EXPECT_EQ(sink.activities[0].phase, DeploymentActivityPhase::installing);
    EXPECT_EQ(sink.activities[0].source, std::nullopt);
  }
  // The hub answering exit 0 succeeds without a result document.
  script.answer("-- --headless install --version 2022.3.22f1 --changeset 887be4894c44 --errors", "done");
  RecordingDeploymentSink sink;
  EXPECT_EQ(install_through_unity_cli(cli(), {DeploymentAction::install_editor, described(InstallerKind::hub_cli), {}, {}},
                                      nullptr, sink),
            std::nullopt);
}

TEST_F(UnityCliTest, DryRunDecidesBetweenHubFallbackAndInstallation) {
  const std::string checksum = "md5-" + std::string(44, 'A');
  const std::string dry_run_args =
      "--no-log-proxy --format json install 2022.3.22f1 --changeset 887be4894c44 --architecture x86_64 --force --dry-run";
  script.answer(dry_run_args, R"({"success":true,"command":"install","errors":[],"data":{"editor":{"version":"2022.3.22f1","architecture":"arm64","checksum":")" +
                                  checksum + R"("}}})");
  UnityCliStep step{DeploymentAction::install_editor, described(InstallerKind::unity_cli), {}, checksum};
  int installs = 0;
  const fs::path china = dir / "Editors" / "2022.3.22f1c1";
  EditorInstallation install = [&](const orchestrator::EditorDownloadPolicy&, DeploymentProgressSink&)
      -> Result<fs::path, std::string> {
    ++installs;
    return china;
  };
  RecordingDeploymentSink rejected;
  EXPECT_EQ(install_through_unity_cli(cli(), step, install, rejected), "telvo.deployment.hub_fallback_required");
  ASSERT_EQ(rejected.activities.size(), 2u);
  EXPECT_EQ(rejected.activities[1].phase, DeploymentActivityPhase::source_failed);
  EXPECT_EQ(rejected.activities[1].cause, "telvo.deployment.editor_source_changed");
  EXPECT_EQ(installs, 0);

  script.answer(dry_run_args, R"({"success":true,"command":"install","errors":[],"data":{"editor":{"version":"2022.3.22f1","architecture":"x86_64","checksum":")" +
                                  checksum + R"("}}})");
  const std::string add = "--no-log-proxy --format json editors add " + (china / "Editor" / "Unity.exe").string();
  script.answer(add, R"({"success":true,"command":"editors","errors":[]})");
  RecordingDeploymentSink installed;
  EXPECT_EQ(install_through_unity_cli(cli(), step, install, installed), std::nullopt);
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(script.commands().back(), add);
  ASSERT_EQ(installed.activities.size(), 2u);
  EXPECT_EQ(installed.activities[0].source, orchestrator::EditorSource::official);
  EXPECT_EQ(installed.activities[1].phase, DeploymentActivityPhase::registering);
  EXPECT_EQ(installed.activities[1].editor_version, "2022.3.22f1c1");

  RecordingDeploymentSink cancelled;
  cancelled.answer = "telvo.deployment.cancelled";
  const std::size_t runs = script.specs.size();
  EXPECT_EQ(install_through_unity_cli(cli(), step, install, cancelled), "telvo.deployment.cancelled");
  EXPECT_EQ(script.specs.size(), runs + 4);  // the re-probe's four commands, nothing after the report
}

TEST_F(UnityCliTest, ChangedOrBootstrapInstallerIsAPlanChange) {
  RecordingDeploymentSink sink;
  DeploymentInstaller bootstrap = described(InstallerKind::unity_cli);
  bootstrap.kind = InstallerKind::unity_cli_bootstrap;
  EXPECT_EQ(install_through_unity_cli(cli(), {DeploymentAction::add_android_modules, bootstrap, {}, {}}, nullptr, sink),
            "telvo.deployment.plan_changed");
  DeploymentInstaller stale = described(InstallerKind::unity_cli);
  stale.file_sha256 = std::string(64, 'A');
  EXPECT_EQ(install_through_unity_cli(cli(), {DeploymentAction::add_android_modules, stale, {}, {}}, nullptr, sink),
            "telvo.deployment.plan_changed");
  EXPECT_TRUE(sink.activities.empty());
}

TEST(UnityCliTexts, VersionTextAndDigest) {
  for (std::string_view ok : {"1.0.0-beta.11", "2+x", "0"}) EXPECT_TRUE(is_version_text(ok)) << ok;
  const std::string_view bads[] = {"", "v1", "1 0", "1_0",
                                   "1234567890123456789012345678901234567890123456789012345678901234X"};
  for (std::string_view bad : bads) {
    EXPECT_FALSE(is_version_text(bad)) << bad;
  }
  testing::TempDir dir;
  std::ofstream(dir / "a") << "abc";
  EXPECT_EQ(compute_cli_file_digest(dir / "a"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  std::ofstream(dir / "empty") << "";
  EXPECT_EQ(compute_cli_file_digest(dir / "empty"), std::nullopt);
  EXPECT_EQ(compute_cli_file_digest(dir / "missing"), std::nullopt);
}

}  // namespace
}  // namespace telvo::project_manager
