#include <gtest/gtest.h>

#include <string>

#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "support/record_reading.hpp"
#include "unity_bridge/bridge_records.hpp"
#include "unity_bridge/intake_plan_records.hpp"
#include "unity_bridge/production_documents.hpp"

namespace telvo::unity_bridge {
namespace {

using test::compact;

TEST(UnityResult, SixKeysAtLeastElevenAtMost) {
  UnityResult result;
  result.command_id = "c1";
  result.status = UnityResultStatus::rejected;
  result.diagnostics = {orchestrator::Diagnostic{"unity.bad", orchestrator::DiagnosticSeverity::warning, "Careful"}};
  EXPECT_EQ(compact(result), R"({"schemaVersion":1,"commandId":"c1","status":"rejected","changedPaths":[],)"
                             R"("diagnostics":[{"code":"unity.bad","severity":"warning","message":"Careful"}],"data":null})");
  result.steps = {UnityStepReceipt{"import", UnityStepStatus::executed, {}, UnityResolvedSource{ResolvedSourceKind::generated_vpm, "ab", {}}},
                  UnityStepReceipt{"validate", UnityStepStatus::skipped, "slow", {}}};
  result.replayed = false;
  result.snapshot_id = "s";
  result.restored_from = "r";
  result.project_fingerprint_before = "f";
  const std::string text = compact(result);
  EXPECT_EQ(text, R"({"schemaVersion":1,"commandId":"c1","status":"rejected","changedPaths":[],)"
                  R"("diagnostics":[{"code":"unity.bad","severity":"warning","message":"Careful"}],"data":null,)"
                  R"("steps":[{"kind":"import","status":"executed","resolvedSource":{"sourceKind":"generated_vpm","artifactSha256":"ab"}},)"
                  R"({"kind":"validate","status":"skipped","warning":"slow"}],"replayed":false,"snapshotId":"s",)"
                  R"("restoredFrom":"r","projectFingerprintBefore":"f"})");
  auto back = json::from_text<UnityResult>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, result);
}

TEST(BridgeCommandKind, SpellingsAtBothEnds) {
  EXPECT_EQ(json::enum_name(BridgeCommandKind::inspect_project), "inspect_project");
  EXPECT_EQ(json::enum_name(BridgeCommandKind::kelm_optimizer), "kelm_optimizer");
  EXPECT_EQ(json::enum_name(BridgeCommandKind::inspect_upload_readiness), "inspect_upload_readiness");
}

TEST(MaterialTaskResult, FailedWithoutRestoreAndNulls) {
  MaterialTaskResult failed{"p1", MaterialTaskStatus::failed, "telvo.x", MaterialRollback::failed, {}, false};
  EXPECT_EQ(compact(failed), R"({"planId":"p1","status":"failed","errorCode":"telvo.x","rollback":"failed",)"
                             R"("buildRecordId":null,"replayed":false})");
  MaterialTaskResult replay{"p1", MaterialTaskStatus::succeeded, {}, MaterialRollback::not_needed, "material-p1", true};
  EXPECT_EQ(compact(replay), R"({"planId":"p1","status":"succeeded","errorCode":null,"rollback":"not_needed",)"
                             R"("buildRecordId":"material-p1","replayed":true})");
}

orchestrator::SourceFolderInspectionV01 inspection(bool packages, bool risks) {
  orchestrator::SourceFolderInspectionV01 i;
  i.schema_version = "0.1";
  i.display_name = "Hat";
  i.source_fingerprint = "sf";
  i.risk_fingerprint = "rf";
  if (packages) i.packages = {{"Hat.unitypackage", 10, "ab", {"Assets/Hat.prefab"}}};
  if (risks) {
    i.executable_risks = {{"Hat.unitypackage", "Assets/Editor/X.cs", orchestrator::ExecutableRiskKind::c_sharp_source},
                          {"Hat.unitypackage", "Assets/B.dll", orchestrator::ExecutableRiskKind::build_entry_point}};
  }
  return i;
}

TEST(ProductionDocuments, Plannability) {
  struct Case {
    bool packages;
    bool risks;
    Plannability expected;
  };
  const Case cases[] = {{false, true, Plannability::not_plannable},
                        {false, false, Plannability::not_plannable},
                        {true, true, Plannability::needs_attention},
                        {true, false, Plannability::plannable}};
  for (const Case& c : cases) {
    InspectionDocument doc = build_inspection_document("i1", "", inspection(c.packages, c.risks));
    EXPECT_EQ(doc.plannability, c.expected);
    EXPECT_EQ(doc.findings.size(), c.risks ? 2u : 0u);
  }
}

TEST(ProductionDocuments, InspectionAndPlanGoldens) {
  EXPECT_EQ(compact(build_inspection_document("i1", "t", inspection(true, true))),
            R"({"inspectionId":"i1","inspectedAt":"t","displayName":"Hat","sourceFingerprint":"sf","riskFingerprint":"rf",)"
            R"("packages":[{"relativePath":"Hat.unitypackage","sizeBytes":10,"sha256":"ab"}],)"
            R"("findings":[{"kind":"compat","summary":"executable content in Hat.unitypackage (csharp source): Assets/Editor/X.cs",)"
            R"("recoverable":true,"retryable":true},{"kind":"compat",)"
            R"("summary":"executable content in Hat.unitypackage (build entry point): Assets/B.dll","recoverable":true,)"
            R"("retryable":true}],"plannability":"needs_attention"})");
  MaterialIntakePlanV01 plan;
  plan.plan_id = "p1";
  plan.mode = orchestrator::MaterialEntryMode::local_reusable_vpm;
  plan.project_id = "proj";
  plan.project_fingerprint = "pf";
  plan.source = inspection(true, false);
  plan.risk_decision_required = true;
  EXPECT_EQ(compact(build_plan_document("", plan, 0)),
            R"({"planId":"p1","revision":0,"inspectionId":"","mode":"local_reusable_vpm","projectId":"proj",)"
            R"("projectFingerprint":"pf","stages":["inspect","snapshot","execute","validate","completed"],)"
            R"("riskDecisionRequired":true,"risks":[],"diffs":[],"estimatedDurationMs":null})");
}

TEST(IntakePlan, WrittenAndReadBackWithUnknownKeysSkipped) {
  MaterialIntakePlanV01 plan;
  plan.schema_version = "0.1";
  plan.plan_id = "p1";
  plan.source = inspection(true, true);
  plan.steps = {MaterialIntakeStepV01{MaterialIntakeStepKind::write_build_record, true, false}};
  auto value = json::to_value(plan);
  ASSERT_TRUE(value.has_value());
  value->as_object().set("later", json::Value(std::uint64_t{1}));
  auto back = json::from_value<MaterialIntakePlanV01>(*value);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, plan);
}

}  // namespace
}  // namespace telvo::unity_bridge
