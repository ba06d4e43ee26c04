#include "unity_bridge/intake_plan.hpp"

#include <system_error>

#include "core/json_record.hpp"
#include "core/json_write.hpp"
#include "unity_bridge/intake_fingerprints.hpp"
#include "unity_bridge/source_inspection.hpp"

namespace telvo::unity_bridge {

namespace {

void member(std::string_view key, std::string& out) {
  json::write_json_string(key, out);
  out += ':';
}

void write_bool(bool b, std::string& out) { out += b ? "true" : "false"; }

bool project_version_exists(const std::filesystem::path& project_root) {
  std::error_code ec;
  return std::filesystem::is_regular_file(project_root / "ProjectSettings" / "ProjectVersion.txt", ec);
}

}  // namespace

void write_material_intake_step_kind_json(MaterialIntakeStepKind kind, std::string& out) {
  json::write_json_string(json::enum_name(kind), out);
}

void write_material_intake_step_json(const MaterialIntakeStepV01& step, std::string& out) {
  out += '{';
  member("kind", out);
  write_material_intake_step_kind_json(step.kind, out);
  out += ',';
  member("mutatesTargetProject", out);
  write_bool(step.mutates_target_project, out);
  out += ',';
  member("safeBoundaryAfter", out);
  write_bool(step.safe_boundary_after, out);
  out += '}';
}

Result<std::string, core::AppErrorV1> compute_intake_plan_hash(const MaterialIntakePlanV01& plan,
                                                               const std::string& /*correlation_id*/) {
  std::string out = "{";
  member("schemaVersion", out);
  json::write_json_string(plan.schema_version, out);
  out += ',';
  member("planId", out);
  out += "\"\",";
  member("planHash", out);
  out += "\"\",";
  member("mode", out);
  json::write_json_string(json::enum_name(plan.mode), out);
  out += ',';
  member("projectId", out);
  json::write_json_string(plan.project_id, out);
  out += ',';
  member("projectFingerprint", out);
  json::write_json_string(plan.project_fingerprint, out);
  out += ',';
  member("source", out);
  write_source_folder_inspection_json(plan.source, out);
  out += ',';
  member("riskDecisionRequired", out);
  write_bool(plan.risk_decision_required, out);
  out += ',';
  member("steps", out);
  out += '[';
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    if (i != 0) out += ',';
    write_material_intake_step_json(plan.steps[i], out);
  }
  out += "]}";
  return sha256_prefixed_hex(core::sha256(out));
}

Result<MaterialIntakePlanV01, core::AppErrorV1> build_material_intake_plan(
    MaterialEntryMode mode, std::string project_id, std::string project_fingerprint,
    SourceFolderInspectionV01 source, const std::filesystem::path& project_root, const std::string& correlation_id) {
  using K = MaterialIntakeStepKind;
  MaterialIntakePlanV01 plan;
  auto step = [&](K kind, bool mutates) { plan.steps.push_back(MaterialIntakeStepV01{kind, mutates, true}); };
  step(K::verify_source, false);
  step(K::create_snapshot, false);
  if (!project_version_exists(project_root)) step(K::provision_project, true);
  if (mode == MaterialEntryMode::direct_unity_package) {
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
                                                              const SourceFolderInspectionV01& planned,
                                                              const std::string& correlation_id) {
  TELVO_TRY(SourceFolderInspectionV01 now, inspect_material_source(source_folder, correlation_id));
  if (now.source_fingerprint != planned.source_fingerprint || now.risk_fingerprint != planned.risk_fingerprint) {
    auto e = core::new_app_error("telvo.material.source_drift", core::ErrorCategory::conflict,
                                 "errors.material.sourceDrift", correlation_id);
    e.recoverable = true;
    return unexpected(std::move(e));
  }
  return {};
}

std::vector<std::string> intake_snapshot_areas(bool include_user_settings) {
  std::vector<std::string> areas{"Assets", "Packages", "ProjectSettings", "vpm-manifest.json"};
  if (include_user_settings) areas.emplace_back("UserSettings");
  return areas;
}

}  // namespace telvo::unity_bridge
