#include "orchestrator/build_record_wire.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_RECORD(SnapshotSummary, "SnapshotSummary", refuse_unknown,
                  field<&R::attempted>("attempted"),
                  field<&R::succeeded>("succeeded"))

TELVO_JSON_RECORD(BridgeSummary, "BridgeSummary", refuse_unknown,
                  field<&R::jobs_run>("jobsRun"),
                  field<&R::all_succeeded>("allSucceeded"),
                  field<&R::last_operation>("lastOperation"))

TELVO_JSON_RECORD(LocalVpmSummary, "LocalVpmSummary", refuse_unknown,
                  field<&R::attempted>("attempted"),
                  field<&R::published>("published"),
                  field<&R::package_id>("packageId"))

TELVO_JSON_RECORD(ValidationSummary, "ValidationSummary", refuse_unknown,
                  field<&R::status>("status"))

TELVO_JSON_RECORD(EvidenceSummary, "EvidenceSummary", refuse_unknown,
                  field<&R::snapshot>("snapshot"),
                  field<&R::bridge>("bridge"),
                  field<&R::local_vpm>("localVpm"),
                  field<&R::validation>("validation"))

TELVO_JSON_RECORD(BuildRecordWireV02, "BuildRecordWireV02", refuse_unknown,
                  field<&R::record_id>("recordId"),
                  field<&R::task_id>("taskId"),
                  field<&R::plan_id>("planId"),
                  field<&R::mode>("mode"),
                  field<&R::status>("status"),
                  field<&R::stages>("stages"),
                  field<&R::evidence_summary>("evidenceSummary"),
                  field<&R::restore_attempted>("restoreAttempted"),
                  field<&R::restore_succeeded>("restoreSucceeded"),
                  field<&R::started_at>("startedAt"),
                  field<&R::finished_at>("finishedAt"))

const std::vector<std::string>& pipeline_stage_names() {
  static const std::vector<std::string> kStages = {"inspect", "snapshot", "execute", "validate", "completed"};
  return kStages;
}

}  // namespace telvo::orchestrator
