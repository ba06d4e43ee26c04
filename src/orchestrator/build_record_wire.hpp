// The wire form of a stored build record, as "production.getBuildRecord" answers it: the record's
// identity, mode, status and times, the fixed pipeline stages and a summary of its evidence.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "orchestrator/source_inspection_records.hpp"

namespace telvo::orchestrator {

struct SnapshotSummary {
  bool attempted = false;
  std::optional<bool> succeeded;
  friend bool operator==(const SnapshotSummary&, const SnapshotSummary&) = default;
};
TELVO_JSON_DECLARE_RECORD(SnapshotSummary);

struct BridgeSummary {
  std::uint64_t jobs_run = 0;
  std::optional<bool> all_succeeded;
  std::optional<std::string> last_operation;
  friend bool operator==(const BridgeSummary&, const BridgeSummary&) = default;
};
TELVO_JSON_DECLARE_RECORD(BridgeSummary);

struct LocalVpmSummary {
  bool attempted = false;
  std::optional<bool> published;
  std::optional<std::string> package_id;
  friend bool operator==(const LocalVpmSummary&, const LocalVpmSummary&) = default;
};
TELVO_JSON_DECLARE_RECORD(LocalVpmSummary);

struct ValidationSummary {
  std::string status;  // "skipped", "passed" or "failed"
  friend bool operator==(const ValidationSummary&, const ValidationSummary&) = default;
};
TELVO_JSON_DECLARE_RECORD(ValidationSummary);

struct EvidenceSummary {
  SnapshotSummary snapshot;
  BridgeSummary bridge;
  LocalVpmSummary local_vpm;
  ValidationSummary validation;
  friend bool operator==(const EvidenceSummary&, const EvidenceSummary&) = default;
};
TELVO_JSON_DECLARE_RECORD(EvidenceSummary);

// The five stage names of the job pipeline, in order.
const std::vector<std::string>& pipeline_stage_names();

struct BuildRecordWireV02 {
  std::string record_id;
  std::string task_id;
  std::string plan_id;
  MaterialEntryMode mode = MaterialEntryMode::direct_unity_package;
  std::string status;  // "succeeded", "succeeded_with_warnings", "failed", "cancelled", "recovered"
  std::vector<std::string> stages;
  EvidenceSummary evidence_summary;
  bool restore_attempted = false;
  std::optional<bool> restore_succeeded;
  std::string started_at;
  std::string finished_at;
  friend bool operator==(const BuildRecordWireV02&, const BuildRecordWireV02&) = default;
};
TELVO_JSON_DECLARE_RECORD(BuildRecordWireV02);

}  // namespace telvo::orchestrator
