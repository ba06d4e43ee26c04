#include "orchestrator/source_inspection_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_ENUM(MaterialEntryMode, "direct_unity_package", "local_reusable_vpm")
TELVO_JSON_ENUM(ExecutableRiskKind, "c_sharp_source", "managed_assembly", "native_plugin",
                "editor_content", "build_entry_point")
TELVO_JSON_ENUM(RiskDecisionChoice, "snapshot_and_continue", "continue", "cancel", "not_required")

TELVO_JSON_RECORD(SourcePackageEvidenceV01, "SourcePackageEvidenceV01", skip_unknown,
                  field<&R::relative_path>("relativePath"),
                  field<&R::size_bytes>("sizeBytes"),
                  field<&R::sha256>("sha256"),
                  field<&R::asset_paths>("assetPaths"))

TELVO_JSON_RECORD(ExecutableRiskEvidence, "ExecutableRiskEvidence", skip_unknown,
                  field<&R::package_path>("packagePath"),
                  field<&R::asset_path>("assetPath"),
                  field<&R::kind>("kind"))

TELVO_JSON_RECORD(DeclaredDependencyV01, "DeclaredDependencyV01", skip_unknown,
                  field<&R::package_id>("packageId"),
                  field<&R::version_range>("versionRange"))

TELVO_JSON_RECORD(SourceFolderInspectionV01, "SourceFolderInspectionV01", skip_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::display_name>("displayName"),
                  field<&R::source_fingerprint>("sourceFingerprint"),
                  field<&R::risk_fingerprint>("riskFingerprint"),
                  field<&R::packages>("packages"),
                  field<&R::executable_risks>("executableRisks"),
                  field<&R::declared_dependencies>("declaredDependencies"))

}  // namespace telvo::orchestrator
