// The material intake plan: how an inspected material source enters a target project, step by
// step, as "production.requestPlan" stores it and the material execution reads it back.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "orchestrator/source_inspection_records.hpp"

namespace telvo::unity_bridge {

enum class MaterialIntakeStepKind : std::uint8_t {
  verify_source,
  create_snapshot,
  provision_project,
  import_unity_packages,
  create_local_vpm_package,
  preview_vpm_install,
  apply_vpm_install,
  validate_minimum_structure,
  write_build_record,
};
TELVO_JSON_DECLARE_ENUM(MaterialIntakeStepKind);

struct MaterialIntakeStepV01 {
  MaterialIntakeStepKind kind = MaterialIntakeStepKind::verify_source;
  bool mutates_target_project = false;
  bool safe_boundary_after = false;
  friend bool operator==(const MaterialIntakeStepV01&, const MaterialIntakeStepV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(MaterialIntakeStepV01);

struct MaterialIntakePlanV01 {
  std::string schema_version;
  std::string plan_id;
  std::string plan_hash;
  orchestrator::MaterialEntryMode mode = orchestrator::MaterialEntryMode::direct_unity_package;
  std::string project_id;
  std::string project_fingerprint;
  orchestrator::SourceFolderInspectionV01 source;
  bool risk_decision_required = false;
  std::vector<MaterialIntakeStepV01> steps;
  friend bool operator==(const MaterialIntakePlanV01&, const MaterialIntakePlanV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(MaterialIntakePlanV01);

}  // namespace telvo::unity_bridge
