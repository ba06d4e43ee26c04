#include "project_manager/installers/unity_cli_results.hpp"

#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "project_manager/installers/installer_codes.hpp"

namespace telvo::project_manager {

TELVO_JSON_RECORD(CliError, "CliError", skip_unknown, field<&R::code>("code"))
TELVO_JSON_RECORD(CliResult, "CliResult", skip_unknown, field<&R::success>("success"),
                  field<&R::command>("command"), field<&R::errors>("errors"))

namespace codes = installer_codes;
using orchestrator::DeploymentAction;

Result<CliResult, json::ReadError> deserialize_cli_result(std::string_view text) {
  return json::from_text<CliResult>(text);
}

bool is_clean_exit(const platform::ProcessOutcome& outcome) {
  return !outcome.timed_out && !outcome.cancelled && outcome.exit_code == 0 && !outcome.output_truncated;
}

std::optional<std::string> read_cli_command_result(const platform::ProcessOutcome& outcome, DeploymentAction action) {
  if (outcome.timed_out || outcome.cancelled || !outcome.tree_ended) return std::string(codes::kProcessFailed);
  if (outcome.output_truncated) return std::string(codes::kVendorResultUnreadable);
  auto result = deserialize_cli_result(outcome.stdout_text);
  if (!result.has_value()) return std::string(codes::kVendorResultUnreadable);
  std::string_view expected;
  switch (action) {
    case DeploymentAction::install_editor:
      expected = "install";
      break;
    case DeploymentAction::add_android_modules:
      expected = "install-modules";
      break;
    default:
      return std::string(codes::kActionRefused);
  }
  if (result->command != expected) return std::string(codes::kVendorResultUnreadable);
  if (!outcome.exit_code) return std::string(codes::kInstallFailed);
  if (*outcome.exit_code == 6 && !result->success) {
    for (const CliError& error : result->errors) {
      if (error.code == "INSTALL_FAILED") return std::string(codes::kVendorInstallFailed);
    }
    return std::string(codes::kInstallFailed);
  }
  if (*outcome.exit_code == 0 && result->success && result->errors.empty()) return std::nullopt;
  return std::string(codes::kInstallFailed);
}

namespace {

const json::Value* member(const json::Value* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  return value->as_object().find(key);
}

bool is_text(const json::Value* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->as_string() == expected;
}

}  // namespace

std::optional<std::string> check_dry_run_result(const platform::ProcessOutcome& outcome,
                                                std::string_view pinned_checksum) {
  if (auto cause = read_cli_command_result(outcome, DeploymentAction::install_editor)) return cause;
  auto document = json::parse_json_value_from_slice(outcome.stdout_text);
  if (!document.has_value()) return std::string(codes::kVendorResultUnreadable);
  const json::Value* editor = member(member(&*document, "data"), "editor");
  const json::Value* checksum = member(editor, "checksum");
  const bool confirmed = is_text(member(editor, "version"), "2022.3.22f1") &&
                         is_text(member(editor, "architecture"), "x86_64") && pinned_checksum.size() == 48 &&
                         checksum != nullptr && checksum->is_string() && checksum->as_string().size() == 48 &&
                         checksum->as_string() == pinned_checksum;
  if (!confirmed) return std::string(codes::kEditorSourceChanged);
  return std::nullopt;
}

std::optional<std::string> read_editor_registration_result(const platform::ProcessOutcome& outcome) {
  auto document = json::parse_json_value_from_slice(outcome.stdout_text);
  if (!document.has_value()) return std::string(codes::kEditorRegistrationFailed);
  const json::Value* success = member(&*document, "success");
  const json::Value* errors = member(&*document, "errors");
  const bool accepted = is_clean_exit(outcome) && outcome.tree_ended && success != nullptr && success->is_bool() &&
                        success->as_bool() && is_text(member(&*document, "command"), "editors") &&
                        errors != nullptr && errors->is_array() && errors->as_array().empty();
  if (!accepted) return std::string(codes::kEditorRegistrationFailed);
  return std::nullopt;
}

}  // namespace telvo::project_manager
