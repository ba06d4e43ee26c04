// The bridge steps that every material flow shares: one command run and recorded as build
// evidence with its outcome turned into a material failure, the inspection that learns a
// project's fingerprint, the check that the expected assets load, and the stand-alone
// inspection of the production decisions.
//
// Blocking (each runs the editor once); caller's thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/build_record.hpp"
#include "unity_bridge/bridge_runner.hpp"
#include "unity_bridge/material_failure.hpp"

namespace telvo::unity_bridge {

struct MaterialEnvironment;

// The operation's variant name: the words of its wire name capitalised and joined.
std::string bridge_operation_variant_name(BridgeCommandKind operation);

// Runs the command; a result is appended to `jobs` before its status is judged.
Result<UnityResult, MaterialFailure> run_recorded_bridge_step(BridgeRunner& runner, const MaterialTargetProject& project,
                                                              const BridgeCommand& command,
                                                              std::vector<orchestrator::BridgeJobEvidenceV01>& jobs);

Result<UnityResult, MaterialFailure> run_project_inspection(BridgeRunner& runner, const MaterialTargetProject& project,
                                                            const std::string& command_id,
                                                            std::vector<orchestrator::BridgeJobEvidenceV01>& jobs);

// `data.projectFingerprint` when it is a text.
std::optional<std::string> reported_project_fingerprint(const UnityResult& result);

Result<orchestrator::BuildValidationEvidenceV01, MaterialFailure> run_structure_validation(
    BridgeRunner& runner, const MaterialTargetProject& project, const std::vector<std::string>& expected_asset_paths,
    const std::string& command_id, std::vector<orchestrator::BridgeJobEvidenceV01>& jobs);

// The project's current fingerprint through a stand-alone inspection ("project-inspect-<time>").
Result<std::string, core::AppErrorV1> run_material_bridge_step(const MaterialEnvironment& environment,
                                                               const MaterialTargetProject& project,
                                                               const std::string& correlation_id);

// "project-inspect-" + the timestamp's digits ("20261214T163000123Z" form).
std::string standalone_inspection_command_id(std::string_view timestamp);

}  // namespace telvo::unity_bridge
