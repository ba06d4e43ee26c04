#include "orchestrator/build_record.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "support/record_reading.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace {

BuildRecordV01 sample_record(std::string id = "rec-1") {
  BuildRecordV01 r;
  r.record_id = std::move(id);
  r.task_id = "task-1";
  r.correlation_id = "corr-1";
  r.plan_id = "plan-1";
  r.plan_hash = "sha256:ab";
  r.mode = MaterialEntryMode::local_reusable_vpm;
  r.status = BuildRecordStatus::failed;
  r.started_at = "2026-01-01T00:00:00.000Z";
  r.completed_at = "2026-01-01T00:01:00.000Z";
  r.source.schema_version = "0.1";
  r.source.display_name = "Src";
  r.source.source_fingerprint = "sha256:01";
  r.source.risk_fingerprint = "sha256:02";
  r.source.packages = {SourcePackageEvidenceV01{"a.unitypackage", 12, "sha256:03", {"Assets/A.prefab"}}};
  r.source.executable_risks = {ExecutableRiskEvidence{"a.unitypackage", "Assets/x.cs", ExecutableRiskKind::c_sharp_source}};
  r.source.declared_dependencies = {DeclaredDependencyV01{"com.x", "^1.0.0"}};
  r.risk_choice = RiskDecisionChoice::snapshot_and_continue;
  r.project_id = "proj-1";
  r.initial_project_fingerprint = "sha256:04";
  r.unity_editor_version = "2022.3.22f1";
  r.result_code = "telvo.material.failed";
  return r;
}

BuildRecordV01 full_record() {
  BuildRecordV01 r = sample_record("rec-full");
  r.project_identity = "sha256:05";
  r.recovered_from_record_id = "rec-0";
  r.recovery_decision_id = "dec-1";
  r.final_project_fingerprint = "sha256:06";
  r.snapshot = BuildSnapshotEvidenceV01{"snap-1", true, true, false};
  r.bridge_jobs = {BridgeJobEvidenceV01{"c1", "materialize_extracted_package", "succeeded", {"Assets/A.prefab"},
                                        {Diagnostic{"d.code", DiagnosticSeverity::warning, "m"}}},
                   BridgeJobEvidenceV01{"c2", "validate_asset_paths", "failed", {}, {}}};
  r.local_vpm = LocalVpmEvidenceV01{"com.local.a", "A", "1.0.0", "sha256:07", "sha256:08", "", "1.0.0"};
  r.validation = BuildValidationEvidenceV01{"minimum_structure", false, {"Assets/A.prefab"}, {"x"}};
  return r;
}

using telvo::test::compact;

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(BuildRecordFile, WritesIndentedOnceAndReadsBackEqual) {
  telvo::testing::TempDir dir;
  const auto folder = dir.path() / "records" / "nested";
  for (const BuildRecordV01& record : {sample_record(), full_record()}) {
    auto path = write_build_record(folder, record);
    ASSERT_TRUE(path.has_value()) << path.error().message;
    EXPECT_EQ(*path, folder / (record.record_id + ".json"));
    auto back = read_build_record(folder, record.record_id);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, record);
  }
  const std::string text = read_text(folder / "rec-1.json");
  EXPECT_TRUE(text.starts_with("{\n  \"schemaVersion\": \"0.1\",\n  \"recordId\": \"rec-1\",")) << text;
  EXPECT_TRUE(text.ends_with("  \"resultCode\": \"telvo.material.failed\"\n}\n")) << text;
  EXPECT_EQ(text.find("projectIdentity"), std::string::npos);
  EXPECT_EQ(text.find("recoveredFromRecordId"), std::string::npos);
  EXPECT_EQ(text.find("recoveryDecisionId"), std::string::npos);
  for (const char* key : {"finalProjectFingerprint", "snapshot", "localVpm", "validation"}) {
    EXPECT_NE(text.find("\"" + std::string(key) + "\": null"), std::string::npos) << key;
  }
  EXPECT_NE(text.find("\"bridgeJobs\": []"), std::string::npos);
  EXPECT_NE(text.find("\n    \"displayName\": \"Src\""), std::string::npos);  // nested object indented

  // A second write of the id fails and leaves the record and no temporary file.
  BuildRecordV01 other = sample_record();
  other.task_id = "task-2";
  auto again = write_build_record(folder, other);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().os_code, EEXIST);
  EXPECT_EQ(read_text(folder / "rec-1.json"), text);
  EXPECT_FALSE(std::filesystem::exists(folder / ".rec-1.tmp"));
}

TEST(BuildRecordFile, AnotherWritersTemporaryFileBlocksTheId) {
  telvo::testing::TempDir dir;
  const auto folder = dir.path() / "records";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / ".rec-1.tmp") << "half";
  auto written = write_build_record(folder, sample_record());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().os_code, EEXIST);
  EXPECT_FALSE(std::filesystem::exists(folder / "rec-1.json"));
  EXPECT_EQ(read_text(folder / ".rec-1.tmp"), "half");
}

TEST(BuildRecordFile, RefusesBadIdsAndVersionsBeforeTouchingTheDisk) {
  telvo::testing::TempDir dir;
  const auto folder = dir.path() / "records";
  EXPECT_TRUE(write_build_record(folder, sample_record(std::string(128, 'a'))).has_value());
  std::filesystem::remove_all(folder);
  for (const std::string& id : {std::string(129, 'a'), std::string(), std::string("a.b"), std::string("../x")}) {
    auto written = write_build_record(folder, sample_record(id));
    ASSERT_FALSE(written.has_value()) << id;
    EXPECT_EQ(written.error().kind, core::IoErrc::InvalidInput);
    EXPECT_EQ(written.error().message, "invalid build record id");
    auto read = read_build_record(folder, id);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, "invalid build record id");
  }
  BuildRecordV01 newer = sample_record();
  newer.schema_version = "0.2";
  auto written = write_build_record(folder, newer);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message, "unsupported build record version");
  EXPECT_FALSE(std::filesystem::exists(folder));

  // A newer version reads without complaint; a missing record is not-found, a bad one invalid data.
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "new.json") << compact(newer);
  EXPECT_TRUE(read_build_record(folder, "new").has_value());
  auto missing = read_build_record(folder, "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());
  std::ofstream(folder / "bad.json") << "{";
  auto bad = read_build_record(folder, "bad");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, core::IoErrc::InvalidData);
}

// Replaces the first occurrence of `from` in `text`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(BuildRecordReader, ObjectFormRules) {
  const std::string base = compact(sample_record());
  struct Case {
    std::string name;
    std::string text;
    bool ok;
    std::string message_part;
  };
  const Case cases[] = {
      {"unknown key skipped", replaced(base, "{\"schemaVersion\"", "{\"extra\":{\"a\":[1,{}]},\"schemaVersion\""), true, ""},
      {"trailing white space", base + " \n\t\r\n", true, ""},
      {"optional keys as null", replaced(base, "\"projectId\":\"proj-1\",", "\"projectId\":\"proj-1\",\"projectIdentity\":null,\"recoveredFromRecordId\":null,\"recoveryDecisionId\":null,"), true, ""},
      {"status as single-key object", replaced(base, "\"status\":\"failed\"", "\"status\":{\"recovered\":null}"), true, ""},
      {"duplicate key", replaced(base, "\"planId\":\"plan-1\",", "\"planId\":\"plan-1\",\"planId\":\"plan-1\","), false, "planId"},
      {"missing result code", replaced(base, ",\"resultCode\":\"telvo.material.failed\"", ""), false, "resultCode"},
      {"status letter case", replaced(base, "\"status\":\"failed\"", "\"status\":\"Recovered\""), false, "Recovered"},
      {"null required text", replaced(base, "\"taskId\":\"task-1\"", "\"taskId\":null"), false, ""},
      {"second value", base + " {}", false, ""},
      {"bridge jobs null", replaced(base, "\"bridgeJobs\":[]", "\"bridgeJobs\":null"), false, ""},
      {"a string", "\"record\"", false, "BuildRecordV01"},
      {"empty", "", false, ""},
      {"spaces", "   ", false, ""},
  };
  for (const Case& c : cases) {
    auto record = json::from_text<BuildRecordV01>(c.text);
    EXPECT_EQ(record.has_value(), c.ok) << c.name;
    if (!c.ok && record.has_value() == false && !c.message_part.empty()) {
      EXPECT_NE(record.error().message.find(c.message_part), std::string::npos) << c.name << ": " << record.error().message;
    }
  }
  auto recovered = json::from_text<BuildRecordV01>(cases[3].text);
  ASSERT_TRUE(recovered.has_value());
  EXPECT_EQ(recovered->status, BuildRecordStatus::recovered);
}

// The record's array form cut after `n` values (or padded with null to `n`).
std::string array_form(const BuildRecordV01& r, std::size_t n) {
  auto value = json::to_value(r);
  EXPECT_TRUE(value.has_value());
  std::vector<std::string> values;
  const auto& object = value->as_object();
  for (const auto& [key, v] : object) {
    if (key == "projectIdentity" || key == "recoveredFromRecordId" || key == "recoveryDecisionId") continue;
    values.push_back(json::to_compact_string(v));
    if (key != "projectId") continue;
    for (const char* optional : {"projectIdentity", "recoveredFromRecordId", "recoveryDecisionId"}) {
      const json::Value* given = object.find(optional);
      values.push_back(given ? json::to_compact_string(*given) : "null");
    }
  }
  EXPECT_EQ(values.size(), 24U);
  std::string text = "[";
  for (std::size_t i = 0; i < n && i < values.size(); ++i) text += (i ? "," : "") + values[i];
  for (std::size_t i = values.size(); i < n; ++i) text += ",null";
  return text + "]";
}

TEST(BuildRecordReader, ArrayFormLengths) {
  const BuildRecordV01 record = full_record();
  auto whole = json::from_text<BuildRecordV01>(array_form(sample_record(), 24));
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  EXPECT_EQ(*whole, sample_record());
  struct Case {
    std::size_t n;
    std::string named;
  };
  for (const Case& c : {Case{12, "12"}, Case{13, "16"}, Case{16, "16"}, Case{17, "17"}, Case{23, "23"}, Case{25, ""}}) {
    auto r = json::from_text<BuildRecordV01>(array_form(record, c.n));
    ASSERT_FALSE(r.has_value()) << c.n;
    if (!c.named.empty()) {
      EXPECT_NE(r.error().message.find(c.named), std::string::npos) << c.n << ": " << r.error().message;
    }
  }
}

TEST(BuildRecordReader, EvidenceRecordsInBothForms) {
  auto snap = json::from_text<BuildSnapshotEvidenceV01>(R"(["s",true,false,null])");
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(*snap, (BuildSnapshotEvidenceV01{"s", true, false, std::nullopt}));
  EXPECT_FALSE(json::from_text<BuildSnapshotEvidenceV01>(R"(["s",true,false])").has_value());
  auto no_outcome = json::from_text<BuildSnapshotEvidenceV01>(R"({"snapshotId":"s","verified":true,"restoreAttempted":true})");
  ASSERT_TRUE(no_outcome.has_value());
  EXPECT_FALSE(no_outcome->restore_succeeded.has_value());
  auto missing = json::from_text<BuildSnapshotEvidenceV01>(R"({"verified":true})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("snapshotId"), std::string::npos);

  auto job = json::from_text<BridgeJobEvidenceV01>(R"(["c","op","succeeded",["a"],[["x","error","m"]]])");
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->diagnostics.at(0).severity, DiagnosticSeverity::error);
  EXPECT_FALSE(json::from_text<LocalVpmEvidenceV01>(R"(["a","b","c","d","e","f"])").has_value());
  EXPECT_FALSE(json::from_text<BuildValidationEvidenceV01>(R"({"level":null,"unityValidated":true,"expectedAssetsLoaded":[],"diagnosticCodes":[]})").has_value());
}

TEST(BuildRecordWire, SummariesFollowTheEvidence) {
  const BuildRecordWireV02 bare = build_record_to_wire_v02(sample_record());
  auto bare_json = json::to_value(bare);
  ASSERT_TRUE(bare_json.has_value());
  EXPECT_EQ(json::to_compact_string(*bare_json),
            R"({"recordId":"rec-1","taskId":"task-1","planId":"plan-1","mode":"local_reusable_vpm","status":"failed",)"
            R"("stages":["inspect","snapshot","execute","validate","completed"],)"
            R"("evidenceSummary":{"snapshot":{"attempted":false,"succeeded":null},)"
            R"("bridge":{"jobsRun":0,"allSucceeded":null,"lastOperation":null},)"
            R"("localVpm":{"attempted":false,"published":null,"packageId":null},"validation":{"status":"skipped"}},)"
            R"("restoreAttempted":false,"restoreSucceeded":null,)"
            R"("startedAt":"2026-01-01T00:00:00.000Z","finishedAt":"2026-01-01T00:01:00.000Z"})");

  const BuildRecordWireV02 full = build_record_to_wire_v02(full_record());
  EXPECT_EQ(full.evidence_summary.snapshot, (SnapshotSummary{true, true}));
  EXPECT_TRUE(full.restore_attempted);
  EXPECT_EQ(full.restore_succeeded, false);
  EXPECT_EQ(full.evidence_summary.bridge, (BridgeSummary{2, false, "validate_asset_paths"}));
  EXPECT_EQ(full.evidence_summary.local_vpm, (LocalVpmSummary{true, false, "com.local.a"}));
  EXPECT_EQ(full.evidence_summary.validation.status, "failed");

  struct JobsCase {
    std::vector<std::string> statuses;
    bool all;
  };
  for (const JobsCase& c : {JobsCase{{"succeeded", "SUCCEEDED", "Succeeded"}, true},
                            JobsCase{{"succeeded", "succeeded_with_warnings"}, false},
                            JobsCase{{"failed", "succeeded"}, false}}) {
    BuildRecordV01 r = sample_record();
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      r.bridge_jobs.push_back(BridgeJobEvidenceV01{"c", "op" + std::to_string(i), c.statuses[i], {}, {}});
    }
    const auto bridge = build_record_to_wire_v02(r).evidence_summary.bridge;
    EXPECT_EQ(bridge.all_succeeded, c.all) << c.statuses.front();
    EXPECT_EQ(bridge.last_operation, "op" + std::to_string(c.statuses.size() - 1));
  }
  BuildRecordV01 passed = full_record();
  passed.validation->unity_validated = true;
  passed.local_vpm->archive_sha256 = "sha256:09";
  passed.status = BuildRecordStatus::recovered;
  const auto w = build_record_to_wire_v02(passed);
  EXPECT_EQ(w.evidence_summary.validation.status, "passed");
  EXPECT_EQ(w.evidence_summary.local_vpm.published, true);
  EXPECT_EQ(w.status, "recovered");
  EXPECT_EQ(w.stages.size(), 5U);
}

}  // namespace
}  // namespace telvo::orchestrator
