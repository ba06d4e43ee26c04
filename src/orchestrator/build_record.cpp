#include "orchestrator/build_record.hpp"

#include <string>

#include "core/ascii.hpp"
#include "core/file_publish.hpp"
#include "core/fs.hpp"
#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "core/utf16.hpp"

namespace telvo::orchestrator {

TELVO_JSON_ENUM(BuildRecordStatus, "succeeded", "succeeded_with_warnings", "failed", "cancelled", "recovered")

TELVO_JSON_RECORD(BuildSnapshotEvidenceV01, "BuildSnapshotEvidenceV01", skip_unknown,
                  field<&R::snapshot_id>("snapshotId"),
                  field<&R::verified>("verified"),
                  field<&R::restore_attempted>("restoreAttempted"),
                  field<&R::restore_succeeded>("restoreSucceeded"))

TELVO_JSON_RECORD(BridgeJobEvidenceV01, "BridgeJobEvidenceV01", skip_unknown,
                  field<&R::command_id>("commandId"),
                  field<&R::operation>("operation"),
                  field<&R::status>("status"),
                  field<&R::changed_paths>("changedPaths"),
                  field<&R::diagnostics>("diagnostics"))

TELVO_JSON_RECORD(LocalVpmEvidenceV01, "LocalVpmEvidenceV01", skip_unknown,
                  field<&R::package_id>("packageId"),
                  field<&R::display_name>("displayName"),
                  field<&R::version>("version"),
                  field<&R::manifest_sha256>("manifestSha256"),
                  field<&R::tree_sha256>("treeSha256"),
                  field<&R::archive_sha256>("archiveSha256"),
                  field<&R::installed_version>("installedVersion"))

TELVO_JSON_RECORD(BuildValidationEvidenceV01, "BuildValidationEvidenceV01", skip_unknown,
                  field<&R::level>("level"),
                  field<&R::unity_validated>("unityValidated"),
                  field<&R::expected_assets_loaded>("expectedAssetsLoaded"),
                  field<&R::diagnostic_codes>("diagnosticCodes"))

// The three optional keys after "projectId" are left out when absent and may be missing from
// the end of the array form; the other optional fields are written as null.
TELVO_JSON_RECORD(BuildRecordV01, "BuildRecordV01", skip_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::record_id>("recordId"),
                  field<&R::task_id>("taskId"),
                  field<&R::correlation_id>("correlationId"),
                  field<&R::plan_id>("planId"),
                  field<&R::plan_hash>("planHash"),
                  field<&R::mode>("mode"),
                  field<&R::status>("status"),
                  field<&R::started_at>("startedAt"),
                  field<&R::completed_at>("completedAt"),
                  field<&R::source>("source"),
                  field<&R::risk_choice>("riskChoice"),
                  field<&R::project_id>("projectId"),
                  field<&R::project_identity>("projectIdentity").defaulted().omit_when_absent(),
                  field<&R::recovered_from_record_id>("recoveredFromRecordId").defaulted().omit_when_absent(),
                  field<&R::recovery_decision_id>("recoveryDecisionId").defaulted().omit_when_absent(),
                  field<&R::initial_project_fingerprint>("initialProjectFingerprint"),
                  field<&R::final_project_fingerprint>("finalProjectFingerprint"),
                  field<&R::unity_editor_version>("unityEditorVersion"),
                  field<&R::snapshot>("snapshot"),
                  field<&R::bridge_jobs>("bridgeJobs"),
                  field<&R::local_vpm>("localVpm"),
                  field<&R::validation>("validation"),
                  field<&R::result_code>("resultCode"))

namespace {

constexpr std::uint64_t kBuildRecordReadLimit = 256ULL * 1024 * 1024;

core::IoError invalid_input(std::string message) {
  return core::IoError::of(core::IoErrc::InvalidInput, std::move(message));
}

}  // namespace

bool is_valid_build_record_id(std::string_view id) { return core::is_id_text(id, 128); }

std::filesystem::path build_record_path(const std::filesystem::path& records_folder, std::string_view id) {
  return records_folder / core::path_from_utf8(std::string(id) + ".json");
}

Result<std::filesystem::path, core::IoError> write_build_record(const std::filesystem::path& records_folder,
                                                                const BuildRecordV01& record,
                                                                const core::DiagnosticSink& diagnostics) {
  if (record.schema_version != kBuildRecordSchemaVersion) {
    return Unexpected(invalid_input("unsupported build record version"));
  }
  if (!is_valid_build_record_id(record.record_id)) return Unexpected(invalid_input("invalid build record id"));
  const std::filesystem::path target = build_record_path(records_folder, record.record_id);
  const std::filesystem::path temp = records_folder / core::path_from_utf8("." + record.record_id + ".tmp");

  auto value = json::to_value(record);
  if (!value) return Unexpected(core::IoError::of(core::IoErrc::InvalidData, value.error().message));
  std::string text;
  text.reserve(128);
  json::write_json_value_pretty(*value, text);
  text.push_back('\n');

  TELVO_TRY(core::PublishedFile published, core::create_file_once(temp, target, text));
  if (published.temporary_left) {
    core::report(diagnostics, "TELVO provider: build record " + record.record_id + " stored, but its temporary file " +
                                  core::path_utf8_lossy(temp) + " is left behind: " +
                                  published.temporary_left->to_string());
  }
  return std::move(published.target);
}

Result<BuildRecordV01, core::IoError> read_build_record(const std::filesystem::path& records_folder,
                                                        std::string_view id) {
  if (!is_valid_build_record_id(id)) return Unexpected(invalid_input("invalid build record id"));
  TELVO_TRY(std::string text, core::read_file(build_record_path(records_folder, id), kBuildRecordReadLimit));
  auto record = json::from_text<BuildRecordV01>(text);
  if (!record) return Unexpected(core::IoError::of(core::IoErrc::InvalidData, record.error().to_string()));
  return std::move(*record);
}

BuildRecordWireV02 build_record_to_wire_v02(const BuildRecordV01& record) {
  BuildRecordWireV02 wire;
  wire.record_id = record.record_id;
  wire.task_id = record.task_id;
  wire.plan_id = record.plan_id;
  wire.mode = record.mode;
  wire.status = std::string(json::enum_name(record.status));
  wire.stages = pipeline_stage_names();

  EvidenceSummary& summary = wire.evidence_summary;
  if (record.snapshot) {
    summary.snapshot.attempted = true;
    summary.snapshot.succeeded = record.snapshot->verified;
    wire.restore_attempted = record.snapshot->restore_attempted;
    wire.restore_succeeded = record.snapshot->restore_succeeded;
  }

  summary.bridge.jobs_run = record.bridge_jobs.size();
  if (!record.bridge_jobs.empty()) {
    bool all = true;
    for (const BridgeJobEvidenceV01& job : record.bridge_jobs) {
      all = all && core::ascii_iequals(job.status, "succeeded");
    }
    summary.bridge.all_succeeded = all;
    summary.bridge.last_operation = record.bridge_jobs.back().operation;
  }

  if (record.local_vpm) {
    summary.local_vpm.attempted = true;
    summary.local_vpm.published = !record.local_vpm->archive_sha256.empty();
    summary.local_vpm.package_id = record.local_vpm->package_id;
  }

  if (!record.validation) {
    summary.validation.status = "skipped";
  } else {
    summary.validation.status = record.validation->unity_validated ? "passed" : "failed";
  }
  wire.started_at = record.started_at;
  wire.finished_at = record.completed_at;
  return wire;
}

}  // namespace telvo::orchestrator
