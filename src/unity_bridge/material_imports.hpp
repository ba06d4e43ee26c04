// Bringing a material source's Unity packages into a project: straight into the target project
// (unpacked into `.telvo/imports` and materialized by the editor), or as a local VPM package
// built in a throw-away staging project, stored as an artifact, registered and installed; and
// the warehouse's turning of an item's archives into such an artifact.
//
// Blocking; the caller's thread. Every bridge command sent is recorded in the caller's job list.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/build_record.hpp"
#include "unity_bridge/bridge_runner.hpp"
#include "unity_bridge/intake_plan_records.hpp"
#include "unity_bridge/local_vpm_artifacts.hpp"
#include "unity_bridge/material_failure.hpp"
#include "unity_bridge/staging_projects.hpp"

namespace telvo::unity_bridge {

struct MaterialEnvironment;

// The project fingerprint as the direct import advances it: `current` is sent with each
// materialize and replaced by what it reports; `last_reported` is the value of the last
// successful materialize, kept also when a later package fails.
struct ImportFingerprint {
  std::string current;
  std::optional<std::string> last_reported;
};

// Returns the asset paths to validate (sorted, unique).
Result<std::vector<std::string>, MaterialFailure> import_unity_packages_into_project(
    BridgeRunner& runner, const MaterialIntakePlanV01& plan, const std::filesystem::path& source_folder,
    const MaterialTargetProject& project, const MaterialCancelFlag& cancel, const std::string& attempt_suffix,
    ImportFingerprint& fingerprint, std::vector<orchestrator::BridgeJobEvidenceV01>& jobs);

struct LocalVpmImportOutcome {
  orchestrator::LocalVpmEvidenceV01 evidence;
  std::vector<std::string> asset_paths;  // sorted, unique
};

// `correlation_id` is the staging session id and token; `base_files` the editor package's.
Result<LocalVpmImportOutcome, MaterialFailure> import_as_local_vpm_package(
    const MaterialEnvironment& environment, const MaterialIntakePlanV01& plan, const std::string& correlation_id,
    const std::filesystem::path& source_folder, const MaterialTargetProject& project,
    const std::filesystem::path& artifacts_folder, const MaterialCancelFlag& cancel, EditorPackageFileList base_files,
    std::vector<orchestrator::BridgeJobEvidenceV01>& jobs);

struct WarehouseArchive {
  std::filesystem::path path;
  std::string sha256;
};

struct WarehouseImportOutcome {
  std::string package_id;
  LocalVpmArtifact artifact;
};

// `operation_id` is the staging session id, token and command id prefix.
Result<WarehouseImportOutcome, MaterialFailure> import_into_project(
    const MaterialEnvironment& environment, const std::vector<WarehouseArchive>& archives,
    const std::string& display_name, const std::filesystem::path& source_folder,
    const std::filesystem::path& artifacts_folder, const std::string& operation_id, const MaterialCancelFlag& cancel,
    EditorPackageFileList base_files);

// Appends "Packages/<id>/<relative path>" for every file below `folder` not ending in ".meta".
Result<void, core::IoError> collect_package_asset_paths(const std::filesystem::path& folder,
                                                        const std::string& relative_prefix,
                                                        const std::string& package_id, std::vector<std::string>& out);

MaterialFailure material_failure_from_app_error(const core::AppErrorV1& error);

}  // namespace telvo::unity_bridge
