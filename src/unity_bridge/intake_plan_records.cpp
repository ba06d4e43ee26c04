#include "unity_bridge/intake_plan_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::unity_bridge {

TELVO_JSON_ENUM(MaterialIntakeStepKind, "verify_source", "create_snapshot", "provision_project",
                "import_unity_packages", "create_local_vpm_package", "preview_vpm_install", "apply_vpm_install",
                "validate_minimum_structure", "write_build_record")

TELVO_JSON_RECORD(MaterialIntakeStepV01, "MaterialIntakeStepV01", skip_unknown,
                  field<&R::kind>("kind"),
                  field<&R::mutates_target_project>("mutatesTargetProject"),
                  field<&R::safe_boundary_after>("safeBoundaryAfter"))

TELVO_JSON_RECORD(MaterialIntakePlanV01, "MaterialIntakePlanV01", skip_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::plan_id>("planId"),
                  field<&R::plan_hash>("planHash"),
                  field<&R::mode>("mode"),
                  field<&R::project_id>("projectId"),
                  field<&R::project_fingerprint>("projectFingerprint"),
                  field<&R::source>("source"),
                  field<&R::risk_decision_required>("riskDecisionRequired"),
                  field<&R::steps>("steps"))

}  // namespace telvo::unity_bridge
