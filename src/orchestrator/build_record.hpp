// The build record of one material execution: which plan ran against which source and project,
// the risk decision, the snapshot, the bridge jobs, the local VPM package, the validation and
// how it ended. Records are JSON files in one records folder, one file per record id, created
// once and never replaced; build_record_to_wire_v02 gives the form "production.getBuildRecord"
// answers with.
//
// Plain values with their JSON tables; the file operations take no lock (two writers of one id
// cannot both succeed) and may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.hpp"
#include "core/io_error.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"
#include "orchestrator/build_record_wire.hpp"
#include "orchestrator/diagnostic.hpp"
#include "orchestrator/source_inspection_records.hpp"

namespace telvo::orchestrator {

enum class BuildRecordStatus : std::uint8_t { succeeded, succeeded_with_warnings, failed, cancelled, recovered };
TELVO_JSON_DECLARE_ENUM(BuildRecordStatus);

struct BuildSnapshotEvidenceV01 {
  std::string snapshot_id;
  bool verified = false;
  bool restore_attempted = false;
  std::optional<bool> restore_succeeded;
  friend bool operator==(const BuildSnapshotEvidenceV01&, const BuildSnapshotEvidenceV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(BuildSnapshotEvidenceV01);

struct BridgeJobEvidenceV01 {
  std::string command_id;
  std::string operation;
  std::string status;
  std::vector<std::string> changed_paths;
  std::vector<Diagnostic> diagnostics;
  friend bool operator==(const BridgeJobEvidenceV01&, const BridgeJobEvidenceV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(BridgeJobEvidenceV01);

struct LocalVpmEvidenceV01 {
  std::string package_id;
  std::string display_name;
  std::string version;
  std::string manifest_sha256;
  std::string tree_sha256;
  std::string archive_sha256;
  std::string installed_version;
  friend bool operator==(const LocalVpmEvidenceV01&, const LocalVpmEvidenceV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(LocalVpmEvidenceV01);

struct BuildValidationEvidenceV01 {
  std::string level;
  bool unity_validated = false;
  std::vector<std::string> expected_assets_loaded;
  std::vector<std::string> diagnostic_codes;
  friend bool operator==(const BuildValidationEvidenceV01&, const BuildValidationEvidenceV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(BuildValidationEvidenceV01);

inline constexpr std::string_view kBuildRecordSchemaVersion = "0.1";

struct BuildRecordV01 {
  std::string schema_version{kBuildRecordSchemaVersion};
  std::string record_id;
  std::string task_id;
  std::string correlation_id;
  std::string plan_id;
  std::string plan_hash;
  MaterialEntryMode mode = MaterialEntryMode::direct_unity_package;
  BuildRecordStatus status = BuildRecordStatus::succeeded;
  std::string started_at;
  std::string completed_at;
  SourceFolderInspectionV01 source;
  RiskDecisionChoice risk_choice = RiskDecisionChoice::not_required;
  std::string project_id;
  std::optional<std::string> project_identity;
  std::optional<std::string> recovered_from_record_id;
  std::optional<std::string> recovery_decision_id;
  std::string initial_project_fingerprint;
  std::optional<std::string> final_project_fingerprint;
  std::string unity_editor_version;
  std::optional<BuildSnapshotEvidenceV01> snapshot;
  std::vector<BridgeJobEvidenceV01> bridge_jobs;
  std::optional<LocalVpmEvidenceV01> local_vpm;
  std::optional<BuildValidationEvidenceV01> validation;
  std::string result_code;
  friend bool operator==(const BuildRecordV01&, const BuildRecordV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(BuildRecordV01);

// 1 to 128 ASCII letters, digits, '_' or '-'.
bool is_valid_build_record_id(std::string_view id);

// The file a record id names: `records_folder` / "<id>.json".
std::filesystem::path build_record_path(const std::filesystem::path& records_folder, std::string_view id);

// Writes the record, indented, as a new file (the folder is created when missing; create-once
// through ".<id>.tmp", core/file_publish.hpp) and returns its path. Refused with
// IoErrc::InvalidInput: a schema version other than "0.1" ("unsupported build record version"),
// a bad id ("invalid build record id"). An existing record of the id, or a temporary file of
// another writer, fails with EEXIST; a stored record is never replaced. A temporary file that
// cannot be removed after the record was stored is reported to `diagnostics`, and the write
// succeeds.
Result<std::filesystem::path, core::IoError> write_build_record(const std::filesystem::path& records_folder,
                                                                const BuildRecordV01& record,
                                                                const core::DiagnosticSink& diagnostics = {});

// Reads a record back. A bad id is IoErrc::InvalidInput before any file access; a missing file
// the not-found error (is_not_found()); a text that is no record IoErrc::InvalidData carrying
// the reader's message. The schema version and the stored id are not checked.
Result<BuildRecordV01, core::IoError> read_build_record(const std::filesystem::path& records_folder,
                                                        std::string_view id);

// The wire form of a stored record; cannot fail.
BuildRecordWireV02 build_record_to_wire_v02(const BuildRecordV01& record);

}  // namespace telvo::orchestrator
