#include "unity_bridge/intake_plan.hpp"

#include <system_error>

#include "core/json_record.hpp"
#include "core/json_write.hpp"
#include "project_manager/tree_fingerprint.hpp"
#include "unity_bridge/intake_fingerprints.hpp"
#include "unity_bridge/material_error_codes.hpp"
#include "unity_bridge/source_inspection.hpp"

namespace telvo::unity_bridge {

namespace {

bool project_version_exists(const std::filesystem::path& project_root) {
  std::error_code ec;
  return std::filesystem::is_regular_file(project_root / "ProjectSettings" / "ProjectVersion.txt", ec);
}

}  // namespace

Result<std::string, core::AppErrorV1> compute_intake_plan_hash(const MaterialIntakePlanV01& plan,
                                                               const std::string& /*correlation_id*/) {
  json::Value value = core::cant_fail(json::to_value(plan), "an intake plan always writes");
  value.as_object().set("planId", json::Value(""));
  value.as_object().set("planHash", json::Value(""));
  return sha256_prefixed_hex(core::sha256(json::to_compact_string(value)));
}

Result<MaterialIntakePlanV01, core::AppErrorV1> build_material_intake_plan(
    orchestrator::MaterialEntryMode mode, std::string project_id, std::string project_fingerprint,
    orchestrator::SourceFolderInspectionV01 source, const std::filesystem::path& project_root,
    const std::string& correlation_id) {
  using K = MaterialIntakeStepKind;
  MaterialIntakePlanV01 plan;
  auto step = [&](K kind, bool mutates) { plan.steps.push_back(MaterialIntakeStepV01{kind, mutates, true}); };
  step(K::verify_source, false);
  step(K::create_snapshot, false);
  if (!project_version_exists(project_root)) step(K::provision_project, true);
  if (mode == orchestrator::MaterialEntryMode::direct_unity_package) {
    step(K::import_unity_packages, true);
  } else {
    step(K::import_unity_packages, false);
    step(K::create_local_vpm_package, false);
    step(K::preview_vpm_install, false);
    step(K::apply_vpm_install, true);
  }
  step(K::validate_minimum_structure, false);
  step(K::write_build_record, false);
  plan.schema_version = "0.2";
  plan.mode = mode;
  plan.project_id = std::move(project_id);
  plan.project_fingerprint = std::move(project_fingerprint);
  plan.risk_decision_required = !source.executable_risks.empty();
  plan.source = std::move(source);
  TELVO_TRY(plan.plan_hash, compute_intake_plan_hash(plan, correlation_id));
  plan.plan_id = "material-" + plan.plan_hash.substr(7, 16);
  return plan;
}

Result<void, core::AppErrorV1> verify_intake_source_unchanged(const std::filesystem::path& source_folder,
                                                              const orchestrator::SourceFolderInspectionV01& planned,
                                                              const std::string& correlation_id) {
  TELVO_TRY(orchestrator::SourceFolderInspectionV01 now, inspect_material_source(source_folder, correlation_id));
  if (now.source_fingerprint != planned.source_fingerprint || now.risk_fingerprint != planned.risk_fingerprint) {
    auto e = core::new_app_error(std::string(kMaterialSourceDrift), core::ErrorCategory::conflict,
                                 "errors.material.sourceDrift", correlation_id);
    e.recoverable = true;
    return unexpected(std::move(e));
  }
  return {};
}

Result<std::string, core::IoError> intake_project_fingerprint(const std::filesystem::path& project_root) {
  TELVO_TRY(std::optional<std::string> digest,
            project_manager::compute_project_tree_fingerprint(project_root, {"Assets", "Packages", "ProjectSettings"}));
  return digest.value_or(std::string());
}

std::vector<std::string> intake_snapshot_areas(bool include_user_settings) {
  std::vector<std::string> areas{"Assets", "Packages", "ProjectSettings", "vpm-manifest.json"};
  if (include_user_settings) areas.emplace_back("UserSettings");
  return areas;
}

}  // namespace telvo::unity_bridge
