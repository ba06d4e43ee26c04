// The result documents the Unity CLI prints with "--format json", and the judgements made on
// finished CLI commands: install and install-modules runs, the dry run that confirms the pinned
// editor before it is downloaded, and the registration of an installed editor. The exit code is
// never trusted alone.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "core/result.hpp"
#include "orchestrator/deployment_records.hpp"
#include "platform/process_runner.hpp"

namespace telvo::project_manager {

struct CliError {
  std::string code;
};
TELVO_JSON_DECLARE_RECORD(CliError);

// Read from an object (keys in any order, unknown keys skipped, a repeated or missing key
// refused) or from an array holding the fields in this order.
struct CliResult {
  bool success = false;
  std::string command;
  std::vector<CliError> errors;
};
TELVO_JSON_DECLARE_RECORD(CliResult);

Result<CliResult, json::ReadError> deserialize_cli_result(std::string_view text);

// Not timed out, not cancelled, exit code 0, output not cut at the capture limit.
bool is_clean_exit(const platform::ProcessOutcome& outcome);

// Judges an "install" ("install_editor") or "install-modules" ("add_android_modules") run; none
// when it is accepted.
std::optional<std::string> read_cli_command_result(const platform::ProcessOutcome& outcome,
                                                   orchestrator::DeploymentAction action);

// None when the dry run's data.editor names version 2022.3.22f1, architecture x86_64 and the
// pinned checksum ("md5-" and 44 base64 characters; an empty pin confirms nothing).
std::optional<std::string> check_dry_run_result(const platform::ProcessOutcome& outcome,
                                                std::string_view pinned_checksum);

// None when "editors" "add" reported a clean success.
std::optional<std::string> read_editor_registration_result(const platform::ProcessOutcome& outcome);

}  // namespace telvo::project_manager
