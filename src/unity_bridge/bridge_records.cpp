#include "unity_bridge/bridge_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::unity_bridge {

TELVO_JSON_ENUM(BridgeCommandKind, "inspect_project", "import_unity_package", "materialize_extracted_package",
                "create_local_vpm_package", "validate_asset_paths", "identify_assets", "install_outfit",
                "create_toggle", "validate_avatar", "analyze_performance", "execute_production_job",
                "restore_project", "inspect_avatar_references", "inspect_lighting", "inspect_upload_readiness",
                "build_preview", "kelm_prepare", "kelm_inspect", "kelm_assemble", "kelm_turntable",
                "kelm_sdk_fix", "kelm_texture_import", "kelm_ft_patch", "kelm_outfit_remove", "kelm_optimizer")
TELVO_JSON_ENUM(UnityResultStatus, "succeeded", "failed", "rejected")
TELVO_JSON_ENUM(UnityStepStatus, "pending", "executed", "failed", "skipped")
TELVO_JSON_ENUM(ResolvedSourceKind, "original", "generated_vpm")
TELVO_JSON_ENUM(MaterialTaskStatus, "succeeded", "cancelled", "failed")
TELVO_JSON_ENUM(MaterialRollback, "not_needed", "restored", "failed")

TELVO_JSON_RECORD(UnityResolvedSource, "UnityResolvedSource", skip_unknown,
                  field<&R::source_kind>("sourceKind"),
                  field<&R::artifact_sha256>("artifactSha256"),
                  field<&R::warehouse_item_id>("warehouseItemId").defaulted().omit_when_absent())

TELVO_JSON_RECORD(UnityStepReceipt, "UnityStepReceipt", skip_unknown,
                  field<&R::kind>("kind"),
                  field<&R::status>("status"),
                  field<&R::warning>("warning").defaulted().omit_when_absent(),
                  field<&R::resolved_source>("resolvedSource").defaulted().omit_when_absent())

TELVO_JSON_RECORD(UnityResult, "UnityResult", skip_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::command_id>("commandId"),
                  field<&R::status>("status"),
                  field<&R::changed_paths>("changedPaths"),
                  field<&R::diagnostics>("diagnostics"),
                  field<&R::data>("data").defaulted(),
                  field<&R::steps>("steps").defaulted().omit_when_empty(),
                  field<&R::replayed>("replayed").defaulted().omit_when_absent(),
                  field<&R::snapshot_id>("snapshotId").defaulted().omit_when_absent(),
                  field<&R::restored_from>("restoredFrom").defaulted().omit_when_absent(),
                  field<&R::project_fingerprint_before>("projectFingerprintBefore").defaulted().omit_when_absent())

TELVO_JSON_RECORD(MaterialTaskResult, "MaterialTaskResult", refuse_unknown,
                  field<&R::plan_id>("planId"),
                  field<&R::status>("status"),
                  field<&R::error_code>("errorCode"),
                  field<&R::rollback>("rollback"),
                  field<&R::build_record_id>("buildRecordId"),
                  field<&R::replayed>("replayed"))

}  // namespace telvo::unity_bridge
