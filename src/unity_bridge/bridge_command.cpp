#include "unity_bridge/bridge_command.hpp"

#include "core/json_codec.hpp"
#include "core/json_write.hpp"

namespace telvo::unity_bridge {

TELVO_JSON_RECORD(BridgePackageDependency, "BridgePackageDependency", skip_unknown,
                  field<&R::package_id>("packageId"),
                  field<&R::version>("version"))

TELVO_JSON_RECORD(BridgePayload, "BridgePayload", skip_unknown,
                  field<&R::avatar_global_object_id>("avatarGlobalObjectId"),
                  field<&R::avatar_armature_global_object_id>("avatarArmatureGlobalObjectId"),
                  field<&R::outfit_global_object_id>("outfitGlobalObjectId"),
                  field<&R::outfit_armature_global_object_id>("outfitArmatureGlobalObjectId"),
                  field<&R::toggle_name>("toggleName"),
                  field<&R::source_package_path>("sourcePackagePath").defaulted().omit_when_absent(),
                  field<&R::source_package_sha256>("sourcePackageSha256").defaulted().omit_when_absent(),
                  field<&R::manifest_sha256>("manifestSha256").defaulted().omit_when_absent(),
                  field<&R::package_id>("packageId").defaulted().omit_when_absent(),
                  field<&R::package_display_name>("packageDisplayName").defaulted().omit_when_absent(),
                  field<&R::package_version>("packageVersion").defaulted().omit_when_absent(),
                  field<&R::package_dependencies>("packageDependencies").defaulted().omit_when_empty(),
                  field<&R::staging_token>("stagingToken").defaulted().omit_when_absent(),
                  field<&R::expected_asset_paths>("expectedAssetPaths").defaulted().omit_when_empty(),
                  field<&R::plan_hash>("planHash").defaulted().omit_when_absent(),
                  field<&R::plan_schema_version>("planSchemaVersion").defaulted().omit_when_absent(),
                  field<&R::plan_ref>("planRef").defaulted().omit_when_absent(),
                  field<&R::snapshot_id>("snapshotId").defaulted().omit_when_absent())

TELVO_JSON_RECORD(BridgeCommand, "BridgeCommand", skip_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::command_id>("commandId"),
                  field<&R::operation>("operation"),
                  field<&R::project_id>("projectId"),
                  field<&R::dry_run>("dryRun"),
                  field<&R::expected_project_fingerprint>("expectedProjectFingerprint").defaulted().omit_when_absent(),
                  field<&R::payload>("payload"))

std::string bridge_request_text(const BridgeCommand& command) {
  return json::to_pretty_string(core::cant_fail(json::to_value(command), "a bridge command always writes"));
}

}  // namespace telvo::unity_bridge
