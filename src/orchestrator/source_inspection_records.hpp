// Source-folder inspections of the document-based job pipeline: the packages, executable risks
// and declared dependencies found in a material source folder, and the enumerations shared with
// intake plans and build records (entry mode, risk kind, risk decision).
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace telvo::orchestrator {

enum class MaterialEntryMode : std::uint8_t { direct_unity_package, local_reusable_vpm };
TELVO_JSON_DECLARE_ENUM(MaterialEntryMode);

enum class ExecutableRiskKind : std::uint8_t {
  c_sharp_source,
  managed_assembly,
  native_plugin,
  editor_content,
  build_entry_point,
};
TELVO_JSON_DECLARE_ENUM(ExecutableRiskKind);

enum class RiskDecisionChoice : std::uint8_t { snapshot_and_continue, continue_, cancel, not_required };
TELVO_JSON_DECLARE_ENUM(RiskDecisionChoice);

struct SourcePackageEvidenceV01 {
  std::string relative_path;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::vector<std::string> asset_paths;
  friend bool operator==(const SourcePackageEvidenceV01&, const SourcePackageEvidenceV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(SourcePackageEvidenceV01);

struct ExecutableRiskEvidence {
  std::string package_path;
  std::string asset_path;
  ExecutableRiskKind kind = ExecutableRiskKind::c_sharp_source;
  friend bool operator==(const ExecutableRiskEvidence&, const ExecutableRiskEvidence&) = default;
};
TELVO_JSON_DECLARE_RECORD(ExecutableRiskEvidence);

struct DeclaredDependencyV01 {
  std::string package_id;
  std::string version_range;
  friend bool operator==(const DeclaredDependencyV01&, const DeclaredDependencyV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(DeclaredDependencyV01);

struct SourceFolderInspectionV01 {
  std::string schema_version;
  std::string display_name;
  std::string source_fingerprint;
  std::string risk_fingerprint;
  std::vector<SourcePackageEvidenceV01> packages;
  std::vector<ExecutableRiskEvidence> executable_risks;
  std::vector<DeclaredDependencyV01> declared_dependencies;
  friend bool operator==(const SourceFolderInspectionV01&, const SourceFolderInspectionV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(SourceFolderInspectionV01);

}  // namespace telvo::orchestrator
