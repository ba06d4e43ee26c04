#include "project_manager/installers/unity_cli_results.hpp"

#include <gtest/gtest.h>

namespace telvo::project_manager {
namespace {

using orchestrator::DeploymentAction;

platform::ProcessOutcome outcome(std::optional<std::int32_t> exit_code, std::string stdout_text) {
  platform::ProcessOutcome o;
  o.exit_code = exit_code;
  o.stdout_text = std::move(stdout_text);
  o.tree_ended = true;
  return o;
}

const std::string kChecksum = "md5-" + std::string(44, 'Q');

TEST(UnityCliResults, CommandResultTable) {
  struct Case {
    const char* name;
    platform::ProcessOutcome outcome;
    DeploymentAction action;
    std::optional<std::string> expected;
  };
  auto timed_out = outcome(std::nullopt, "");
  timed_out.timed_out = true;
  auto not_drained = outcome(0, R"({"success":true,"command":"install","errors":[]})");
  not_drained.tree_ended = false;
  auto truncated = outcome(0, R"({"success":true,"command":"install","errors":[]})");
  truncated.output_truncated = true;
  const Case cases[] = {
      {"accepted with extra members", outcome(0, R"({"data":{"x":[1,{}]},"errors":[],"command":"install","success":true})"),
       DeploymentAction::install_editor, std::nullopt},
      {"array form", outcome(0, R"([true,"install-modules",[]])"), DeploymentAction::add_android_modules, std::nullopt},
      {"array form, not a boolean first", outcome(0, R"(["true","install",[]])"), DeploymentAction::install_editor,
       "telvo.deployment.vendor_result_unreadable"},
      {"error entry in array form", outcome(0, R"({"success":true,"command":"install","errors":[["E"]]})"),
       DeploymentAction::install_editor, "telvo.deployment.install_failed"},
      {"an error on success", outcome(0, R"({"success":true,"command":"install","errors":[{"code":"W"}]})"),
       DeploymentAction::install_editor, "telvo.deployment.install_failed"},
      {"vendor failure", outcome(6, R"({"success":false,"command":"install","errors":[{"code":"X"},{"code":"INSTALL_FAILED"}]})"),
       DeploymentAction::install_editor, "telvo.deployment.vendor_install_failed"},
      {"exit 6 without INSTALL_FAILED", outcome(6, R"({"success":false,"command":"install","errors":[{"code":"X"}]})"),
       DeploymentAction::install_editor, "telvo.deployment.install_failed"},
      {"exit 6, no errors", outcome(6, R"({"success":false,"command":"install","errors":[]})"),
       DeploymentAction::install_editor, "telvo.deployment.install_failed"},
      {"exit 1", outcome(1, R"({"success":true,"command":"install","errors":[]})"), DeploymentAction::install_editor,
       "telvo.deployment.install_failed"},
      {"no exit code", outcome(std::nullopt, R"({"success":true,"command":"install","errors":[]})"),
       DeploymentAction::install_editor, "telvo.deployment.install_failed"},
      {"wrong command", outcome(0, R"({"success":true,"command":"install","errors":[]})"),
       DeploymentAction::add_android_modules, "telvo.deployment.vendor_result_unreadable"},
      {"no errors member", outcome(0, R"({"success":true,"command":"install"})"), DeploymentAction::install_editor,
       "telvo.deployment.vendor_result_unreadable"},
      {"entry without code", outcome(0, R"({"success":true,"command":"install","errors":[{}]})"),
       DeploymentAction::install_editor, "telvo.deployment.vendor_result_unreadable"},
      {"repeated key", outcome(0, R"({"success":true,"success":true,"command":"install","errors":[]})"),
       DeploymentAction::install_editor, "telvo.deployment.vendor_result_unreadable"},
      {"success as a string", outcome(0, R"({"success":"true","command":"install","errors":[]})"),
       DeploymentAction::install_editor, "telvo.deployment.vendor_result_unreadable"},
      {"not JSON", outcome(0, "Installing...\n"), DeploymentAction::install_editor,
       "telvo.deployment.vendor_result_unreadable"},
      {"trailing text", outcome(0, R"({"success":true,"command":"install","errors":[]} x)"),
       DeploymentAction::install_editor, "telvo.deployment.vendor_result_unreadable"},
      {"truncated", truncated, DeploymentAction::install_editor, "telvo.deployment.vendor_result_unreadable"},
      {"timed out", timed_out, DeploymentAction::install_editor, "telvo.deployment.process_failed"},
      {"not drained", not_drained, DeploymentAction::install_editor, "telvo.deployment.process_failed"},
      {"other action", outcome(0, R"({"success":true,"command":"install","errors":[]})"), DeploymentAction::install_steam,
       "telvo.deployment.action_refused"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_cli_command_result(c.outcome, c.action), c.expected) << c.name;
  }
}

TEST(UnityCliResults, DryRunConfirmsVersionArchitectureAndPinnedChecksum) {
  auto dry_run = [](std::string editor) {
    return outcome(0, R"({"success":true,"command":"install","errors":[],"data":{"editor":)" + editor + "}}");
  };
  const std::string good = R"({"version":"2022.3.22f1","architecture":"x86_64","checksum":")" + kChecksum + "\"}";
  EXPECT_EQ(check_dry_run_result(dry_run(good), kChecksum), std::nullopt);
  struct Case {
    platform::ProcessOutcome outcome;
    std::string pin;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {dry_run(R"({"version":"2022.3.22f1","architecture":"arm64","checksum":")" + kChecksum + "\"}"), kChecksum,
       "telvo.deployment.editor_source_changed"},
      {dry_run(R"({"version":"2022.3.22f1","architecture":"x86_64","checksum":"md5-other"})"), kChecksum,
       "telvo.deployment.editor_source_changed"},
      {dry_run(R"({"version":"2022.3.22f1","architecture":"x86_64"})"), kChecksum,
       "telvo.deployment.editor_source_changed"},
      {dry_run("null"), kChecksum, "telvo.deployment.editor_source_changed"},
      {dry_run(good), "", "telvo.deployment.editor_source_changed"},  // no pin: nothing confirmed
      {outcome(6, R"({"success":false,"command":"install","errors":[{"code":"INSTALL_FAILED"}]})"), kChecksum,
       "telvo.deployment.vendor_install_failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(check_dry_run_result(c.outcome, c.pin), c.expected) << c.outcome.stdout_text;
}

TEST(UnityCliResults, RegistrationNeedsACleanReportedSuccess) {
  EXPECT_EQ(read_editor_registration_result(outcome(0, R"({"success":true,"command":"editors","errors":[]})")),
            std::nullopt);
  auto not_drained = outcome(0, R"({"success":true,"command":"editors","errors":[]})");
  not_drained.tree_ended = false;
  for (const platform::ProcessOutcome& o :
       {outcome(0, R"({"success":"true","command":"editors","errors":[]})"),
        outcome(0, R"({"success":true,"command":"install","errors":[]})"),
        outcome(0, R"({"success":true,"command":"editors","errors":[{"code":"X"}]})"),
        outcome(0, R"({"success":true,"command":"editors"})"), outcome(1, R"({"success":true,"command":"editors","errors":[]})"),
        outcome(0, "ok"), not_drained}) {
    EXPECT_EQ(read_editor_registration_result(o), "telvo.deployment.editor_registration_failed") << o.stdout_text;
  }
}

TEST(UnityCliResults, CleanExit) {
  auto clean = outcome(0, "");
  EXPECT_TRUE(is_clean_exit(clean));
  auto cut = clean;
  cut.output_truncated = true;
  auto cancelled = clean;
  cancelled.cancelled = true;
  for (const platform::ProcessOutcome& o : {outcome(1, ""), outcome(std::nullopt, ""), cut, cancelled}) {
    EXPECT_FALSE(is_clean_exit(o));
  }
}

}  // namespace
}  // namespace telvo::project_manager
