#include "unity_bridge/material_bridge_steps.hpp"

#include "core/ascii.hpp"
#include "core/json_record.hpp"
#include "unity_bridge/material_environment.hpp"
#include "unity_bridge/material_error_codes.hpp"

namespace telvo::unity_bridge {

using orchestrator::BridgeJobEvidenceV01;

namespace {

std::string status_word(UnityResultStatus status) {
  switch (status) {
    case UnityResultStatus::succeeded: return "Succeeded";
    case UnityResultStatus::failed: return "Failed";
    case UnityResultStatus::rejected: return "Rejected";
  }
  return "Failed";
}

BridgeCommand dry_command(const MaterialTargetProject& project, const std::string& command_id,
                          BridgeCommandKind operation) {
  BridgeCommand command;
  command.schema_version = 1;
  command.command_id = command_id;
  command.operation = operation;
  command.project_id = project.project_id;
  command.dry_run = true;
  return command;
}

}  // namespace

std::string bridge_operation_variant_name(BridgeCommandKind operation) {
  std::string out;
  bool upper = true;
  for (char c : json::enum_name(operation)) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? core::ascii_upper(c) : c;
    upper = false;
  }
  return out;
}

Result<UnityResult, MaterialFailure> run_recorded_bridge_step(BridgeRunner& runner, const MaterialTargetProject& project,
                                                              const BridgeCommand& command,
                                                              std::vector<BridgeJobEvidenceV01>& jobs) {
  auto ran = runner.run_bridge_command(project, command);
  if (!ran) {
    if (ran.error().kind == UnityRunErrorKind::timed_out) return unexpected(material_failure(kMaterialBridgeTimeout));
    return unexpected(material_failure(kMaterialBridgeFailed, ran.error().to_string()));
  }
  UnityResult result = std::move(*ran);
  jobs.push_back(BridgeJobEvidenceV01{command.command_id, bridge_operation_variant_name(command.operation),
                                      status_word(result.status), result.changed_paths, result.diagnostics});
  switch (result.status) {
    case UnityResultStatus::succeeded: return result;
    case UnityResultStatus::failed: return unexpected(material_failure(kMaterialBridgeFailed));
    case UnityResultStatus::rejected: return unexpected(material_failure(kMaterialBridgeRejected));
  }
  return unexpected(material_failure(kMaterialBridgeFailed));
}

Result<UnityResult, MaterialFailure> run_project_inspection(BridgeRunner& runner, const MaterialTargetProject& project,
                                                            const std::string& command_id,
                                                            std::vector<BridgeJobEvidenceV01>& jobs) {
  return run_recorded_bridge_step(runner, project, dry_command(project, command_id, BridgeCommandKind::inspect_project),
                                  jobs);
}

std::optional<std::string> reported_project_fingerprint(const UnityResult& result) {
  const json::Value* value = result.data.is_object() ? result.data.get("projectFingerprint") : nullptr;
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

Result<orchestrator::BuildValidationEvidenceV01, MaterialFailure> run_structure_validation(
    BridgeRunner& runner, const MaterialTargetProject& project, const std::vector<std::string>& expected_asset_paths,
    const std::string& command_id, std::vector<BridgeJobEvidenceV01>& jobs) {
  BridgeCommand command = dry_command(project, command_id, BridgeCommandKind::validate_asset_paths);
  command.payload.expected_asset_paths = expected_asset_paths;
  TELVO_TRY(UnityResult result, run_recorded_bridge_step(runner, project, command, jobs));
  for (const auto& d : result.diagnostics) {
    if (d.severity == orchestrator::DiagnosticSeverity::error)
      return unexpected(material_failure(kMaterialBridgeFailed, d.code));
  }
  orchestrator::BuildValidationEvidenceV01 evidence;
  evidence.level = "minimum_structure";
  evidence.unity_validated = true;
  const json::Value* loaded = result.data.is_object() ? result.data.get("loadedAssetPaths") : nullptr;
  bool usable = loaded != nullptr && loaded->is_array();
  if (usable) {
    for (const auto& v : loaded->as_array()) {
      if (!v.is_string()) {
        usable = false;
        break;
      }
      evidence.expected_assets_loaded.push_back(v.as_string());
    }
  }
  if (!usable) {
    return unexpected(material_failure(kMaterialBridgeFailed,
                                       "validate success carries no usable loadedAssetPaths evidence"));
  }
  for (const auto& d : result.diagnostics) evidence.diagnostic_codes.push_back(d.code);
  return evidence;
}

std::string standalone_inspection_command_id(std::string_view timestamp) {
  std::string id = "project-inspect-";
  for (char c : timestamp) {
    if (core::is_alnum(c)) id += c;
  }
  return id;
}

Result<std::string, core::AppErrorV1> run_material_bridge_step(const MaterialEnvironment& environment,
                                                               const MaterialTargetProject& project,
                                                               const std::string& correlation_id) {
  auto to_error = [&](std::string code) {
    return core::new_app_error(std::move(code), core::ErrorCategory::external_failure,
                               "errors.material.executionFailed", correlation_id);
  };
  std::vector<BridgeJobEvidenceV01> jobs;
  const std::string id = standalone_inspection_command_id(environment.clock->now_timestamp());
  auto result = run_project_inspection(*environment.bridge_runner, project, id, jobs);
  if (!result) return unexpected(to_error(result.error().reason));
  auto fingerprint = reported_project_fingerprint(*result);
  if (!fingerprint) return unexpected(to_error(std::string(kMaterialBridgeFailed)));
  return *fingerprint;
}

}  // namespace telvo::unity_bridge
