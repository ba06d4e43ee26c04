#include "unity_bridge/production_documents.hpp"

#include <array>
#include <string_view>

#include "core/json_codec.hpp"
#include "orchestrator/build_record_wire.hpp"

namespace telvo::unity_bridge {

using orchestrator::ExecutableRiskEvidence;
using orchestrator::ExecutableRiskKind;

TELVO_JSON_ENUM(InspectionFindingKind, "compat", "missing", "conflict")
TELVO_JSON_ENUM(Plannability, "plannable", "needs_attention", "not_plannable")

TELVO_JSON_RECORD(SourcePackageView, "SourcePackageView", refuse_unknown,
                  field<&R::relative_path>("relativePath"),
                  field<&R::size_bytes>("sizeBytes"),
                  field<&R::sha256>("sha256"))

TELVO_JSON_RECORD(InspectionFinding, "InspectionFinding", refuse_unknown,
                  field<&R::kind>("kind"),
                  field<&R::summary>("summary"),
                  field<&R::recoverable>("recoverable"),
                  field<&R::retryable>("retryable"))

TELVO_JSON_RECORD(InspectionDocument, "InspectionDocument", refuse_unknown,
                  field<&R::inspection_id>("inspectionId"),
                  field<&R::inspected_at>("inspectedAt"),
                  field<&R::display_name>("displayName"),
                  field<&R::source_fingerprint>("sourceFingerprint"),
                  field<&R::risk_fingerprint>("riskFingerprint"),
                  field<&R::packages>("packages"),
                  field<&R::findings>("findings"),
                  field<&R::plannability>("plannability"))

TELVO_JSON_RECORD(PlanDocument, "PlanDocument", refuse_unknown,
                  field<&R::plan_id>("planId"),
                  field<&R::revision>("revision"),
                  field<&R::inspection_id>("inspectionId"),
                  field<&R::mode>("mode"),
                  field<&R::project_id>("projectId"),
                  field<&R::project_fingerprint>("projectFingerprint"),
                  field<&R::stages>("stages"),
                  field<&R::risk_decision_required>("riskDecisionRequired"),
                  field<&R::risks>("risks"),
                  field<&R::diffs>("diffs"),
                  field<&R::estimated_duration_ms>("estimatedDurationMs"))

namespace {

std::string_view risk_kind_label(ExecutableRiskKind kind) {
  static constexpr std::array<std::string_view, 5> kLabels = {
      "csharp source", "managed assembly", "native plugin", "editor content", "build entry point"};
  return kLabels[static_cast<std::size_t>(kind)];
}

}  // namespace

std::vector<InspectionFinding> build_risk_findings(const orchestrator::SourceFolderInspectionV01& inspection) {
  std::vector<InspectionFinding> findings;
  findings.reserve(inspection.executable_risks.size());
  for (const ExecutableRiskEvidence& risk : inspection.executable_risks) {
    std::string summary = "executable content in ";
    summary += risk.package_path;
    summary += " (";
    summary += risk_kind_label(risk.kind);
    summary += "): ";
    summary += risk.asset_path;
    findings.push_back(InspectionFinding{InspectionFindingKind::compat, std::move(summary), true, true});
  }
  return findings;
}

InspectionDocument build_inspection_document(std::string inspection_id, std::string created_at,
                                             const orchestrator::SourceFolderInspectionV01& inspection) {
  InspectionDocument doc;
  doc.inspection_id = std::move(inspection_id);
  doc.inspected_at = std::move(created_at);
  doc.display_name = inspection.display_name;
  doc.source_fingerprint = inspection.source_fingerprint;
  doc.risk_fingerprint = inspection.risk_fingerprint;
  doc.packages.reserve(inspection.packages.size());
  for (const auto& p : inspection.packages) {
    doc.packages.push_back(SourcePackageView{p.relative_path, p.size_bytes, p.sha256});
  }
  doc.findings = build_risk_findings(inspection);
  if (inspection.packages.empty()) {
    doc.plannability = Plannability::not_plannable;
  } else if (!inspection.executable_risks.empty()) {
    doc.plannability = Plannability::needs_attention;
  } else {
    doc.plannability = Plannability::plannable;
  }
  return doc;
}

PlanDocument build_plan_document(std::string inspection_id, const MaterialIntakePlanV01& plan,
                                 std::uint64_t revision) {
  PlanDocument doc;
  doc.plan_id = plan.plan_id;
  doc.revision = revision;
  doc.inspection_id = std::move(inspection_id);
  doc.mode = plan.mode;
  doc.project_id = plan.project_id;
  doc.project_fingerprint = plan.project_fingerprint;
  doc.stages = orchestrator::pipeline_stage_names();
  doc.risk_decision_required = plan.risk_decision_required;
  doc.risks = build_risk_findings(plan.source);
  return doc;
}

}  // namespace telvo::unity_bridge
