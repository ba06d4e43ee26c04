// The documents that the job pipeline renders for the front end from a stored source inspection
// ("production.getInspection") and a stored intake plan ("production.getPlan"), and their
// builders.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "orchestrator/source_inspection_records.hpp"
#include "unity_bridge/intake_plan_records.hpp"

namespace telvo::unity_bridge {

enum class InspectionFindingKind : std::uint8_t { compat, missing, conflict };
TELVO_JSON_DECLARE_ENUM(InspectionFindingKind);

enum class Plannability : std::uint8_t { plannable, needs_attention, not_plannable };
TELVO_JSON_DECLARE_ENUM(Plannability);

struct SourcePackageView {
  std::string relative_path;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  friend bool operator==(const SourcePackageView&, const SourcePackageView&) = default;
};
TELVO_JSON_DECLARE_RECORD(SourcePackageView);

struct InspectionFinding {
  InspectionFindingKind kind = InspectionFindingKind::compat;
  std::string summary;
  bool recoverable = false;
  bool retryable = false;
  friend bool operator==(const InspectionFinding&, const InspectionFinding&) = default;
};
TELVO_JSON_DECLARE_RECORD(InspectionFinding);

struct InspectionDocument {
  std::string inspection_id;
  std::string inspected_at;
  std::string display_name;
  std::string source_fingerprint;
  std::string risk_fingerprint;
  std::vector<SourcePackageView> packages;
  std::vector<InspectionFinding> findings;
  Plannability plannability = Plannability::plannable;
  friend bool operator==(const InspectionDocument&, const InspectionDocument&) = default;
};
TELVO_JSON_DECLARE_RECORD(InspectionDocument);

struct PlanDocument {
  std::string plan_id;
  std::uint64_t revision = 0;
  std::string inspection_id;
  orchestrator::MaterialEntryMode mode = orchestrator::MaterialEntryMode::direct_unity_package;
  std::string project_id;
  std::string project_fingerprint;
  std::vector<std::string> stages;
  bool risk_decision_required = false;
  std::vector<InspectionFinding> risks;
  std::vector<json::Value> diffs;
  std::optional<std::uint64_t> estimated_duration_ms;
  friend bool operator==(const PlanDocument&, const PlanDocument&) = default;
};
TELVO_JSON_DECLARE_RECORD(PlanDocument);

// One "compat" finding per executable risk, in order.
std::vector<InspectionFinding> build_risk_findings(const orchestrator::SourceFolderInspectionV01& inspection);

InspectionDocument build_inspection_document(std::string inspection_id, std::string created_at,
                                             const orchestrator::SourceFolderInspectionV01& inspection);

PlanDocument build_plan_document(std::string inspection_id, const MaterialIntakePlanV01& plan,
                                 std::uint64_t revision);

}  // namespace telvo::unity_bridge
