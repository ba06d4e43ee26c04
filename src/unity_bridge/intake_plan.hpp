// Building the hashed material intake plan for one inspected source and one target project,
// proving before execution that the source folder is still the inspected one, and the project
// areas that the execution's safety snapshot covers.
//
// Caller's thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/io_error.hpp"
#include "core/result.hpp"
#include "unity_bridge/intake_plan_records.hpp"

namespace telvo::unity_bridge {

Result<MaterialIntakePlanV01, core::AppErrorV1> build_material_intake_plan(
    orchestrator::MaterialEntryMode mode, std::string project_id, std::string project_fingerprint,
    orchestrator::SourceFolderInspectionV01 source, const std::filesystem::path& project_root,
    const std::string& correlation_id);

// "sha256:" over the plan's compact JSON as its table writes it, `planId` and `planHash` blanked.
Result<std::string, core::AppErrorV1> compute_intake_plan_hash(const MaterialIntakePlanV01& plan,
                                                               const std::string& correlation_id);

// Inspects the folder again; "telvo.material.source_drift" when either fingerprint differs.
Result<void, core::AppErrorV1> verify_intake_source_unchanged(const std::filesystem::path& source_folder,
                                                              const orchestrator::SourceFolderInspectionV01& planned,
                                                              const std::string& correlation_id);

// The target project's tree digest over "Assets", "Packages" and "ProjectSettings": the plan's
// `projectFingerprint`, taken when the plan is made and again before the plan changes the
// project. A root that cannot be examined (a project still to be created) gives the empty text.
Result<std::string, core::IoError> intake_project_fingerprint(const std::filesystem::path& project_root);

// "Assets", "Packages", "ProjectSettings", "vpm-manifest.json", then "UserSettings" when kept.
std::vector<std::string> intake_snapshot_areas(bool include_user_settings);

}  // namespace telvo::unity_bridge
