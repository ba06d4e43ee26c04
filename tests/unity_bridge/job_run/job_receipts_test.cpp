// Reconciling an editor receipt with the plan's jobs: entries, deviations and recovery points for
// the step patterns a run can report.
#include <gtest/gtest.h>

#include <string>

#include "core/json_write.hpp"
#include "support/fake_clock.hpp"
#include "support/record_reading.hpp"
#include "unity_bridge/job_run/job_receipts.hpp"

namespace telvo::unity_bridge {
namespace job_receipts_test {

using telvo::test::parse;

std::string compact(const json::Value& value) { return json::to_compact_string(value); }

struct ReceiptCase {
  std::string name;
  std::string jobs;        // the plan's "jobs"
  std::string steps;       // the receipt's data.steps
  std::string entries;     // "jobId:status" per entry
  std::string deviations;  // "jobId:kind" per deviation
};

std::string summary(const json::Array& list, const char* a, const char* b) {
  std::string out;
  for (const json::Value& v : list) {
    if (!out.empty()) out += ",";
    const json::Value* first = v.get(a);
    out += (first->is_string() ? first->as_string() : compact(*first)) + ":" + v.get(b)->as_string();
  }
  return out;
}

TEST(JobReceipts, StepsBecomeEntriesAndDeviations) {
  const std::string three = R"([{"jobId":"j1","kind":"k"},{"jobId":"j2"},{"jobId":"j3"}])";
  const ReceiptCase cases[] = {
      {"all executed", three, R"([{"status":"executed"},{"status":"executed"},{"status":"executed"}])",
       "j1:succeeded,j2:succeeded,j3:succeeded", ""},
      {"failure then skip", three, R"([{"status":"executed"},{"status":"failed"},{"status":"skipped"}])",
       "j1:succeeded,j2:failed", "j3:partial_completion"},
      {"pending before failure", three, R"([{"status":"pending","warning":""},{"status":"executed"},{"status":7}])",
       "j2:succeeded", "j1:guard_skip,j2:partial_completion"},
      {"surplus steps", R"([{"jobId":"a"},{"jobId":"b"}])",
       R"([{"status":"executed"},{"status":"executed"},{"status":"executed"},{"status":"executed"}])",
       "a:succeeded,b:succeeded", "b:partial_completion"},
      {"running is nothing", R"([{"jobId":"a"}])", R"([{"status":"running"}])", "", "a:partial_completion"},
  };
  telvo::testing::FakeClock clock("2026-12-14T10:00:00.000Z");
  for (const ReceiptCase& c : cases) {
    UnityResult result;
    result.data = parse(R"({"steps":)" + c.steps + "}");
    const JobReceiptLists lists =
        reconcile_job_receipt(result, parse(R"({"jobs":)" + c.jobs + "}"), "job-1", "sha256:h", "failed", clock);
    EXPECT_EQ(summary(lists.jobs, "jobId", "status"), c.entries) << c.name;
    EXPECT_EQ(summary(lists.plan_deviations, "jobId", "deviationKind"), c.deviations) << c.name;
    EXPECT_TRUE(lists.recovery_points.empty());
  }
}

TEST(JobReceipts, FailedEntryCarriesDiagnosticsAndDetailsReadAsWritten) {
  UnityResult result;
  result.data = parse(R"({"steps":[{"status":"executed"},{"status":"failed"},{"status":"skipped"}]})");
  result.diagnostics = {{"w", orchestrator::DiagnosticSeverity::warning, "m1"},
                        {"e1", orchestrator::DiagnosticSeverity::error, "m2"}};
  result.changed_paths = {"Assets/a"};
  result.snapshot_id = "snap-1";
  telvo::testing::FakeClock clock("2026-12-14T10:00:00.000Z");
  const json::Value plan = parse(R"({"jobs":[{"jobId":"j1","inputs":{"resolvedSource":{"sourceKind":"vpm",
      "fallbackUsed":true,"artifactSha256":"x","warehouseItemId":"w"}}},{"jobId":"j2"},{"jobId":"j3"}]})");
  const JobReceiptLists lists = reconcile_job_receipt(result, plan, "job-1", "sha256:h", "failed", clock);
  ASSERT_EQ(lists.jobs.size(), 2u);
  EXPECT_EQ(
      compact(lists.jobs[0]),
      R"({"jobId":"j1","kind":null,"commandId":"job-1","planHash":"sha256:h","dryRun":false,"replayed":false,)"
      R"("status":"succeeded","resolvedSourceUsed":{"sourceKind":"vpm","warehouseItemId":"w","artifactSha256":"x"},)"
      R"("changedPaths":["Assets/a"],"diagnostics":[]})");
  EXPECT_EQ(compact(*lists.jobs[1].get("resolvedSourceUsed")), R"({"sourceKind":"original","artifactSha256":null})");
  EXPECT_EQ(lists.jobs[1].get("diagnostics")->as_array().size(), 2u);
  EXPECT_EQ(lists.jobs[1].get("rejectReason")->as_string(), "e1");
  ASSERT_EQ(lists.plan_deviations.size(), 1u);
  EXPECT_EQ(lists.plan_deviations[0].get("detail")->as_string(),
            "receipt prefix covers 2 of 3 planned jobs (top-level status: failed)");
  ASSERT_EQ(lists.recovery_points.size(), 1u);
  EXPECT_EQ(compact(lists.recovery_points[0]),
            R"({"snapshotId":"snap-1","phase":"pre_job","createdAt":"2026-12-14T10:00:00.000Z"})");
}

TEST(JobReceipts, SourceFallbackAndSurplusWithoutPlannedJobs) {
  telvo::testing::FakeClock clock;
  struct Case {
    std::string jobs, step_source, detail;
  };
  const Case cases[] = {
      {R"([{"jobId":"a","inputs":{"resolvedSource":{"sourceKind":"vpm"}}}])", R"({"sourceKind":"original"})",
       "receipt consumed sourceKind=original artifactSha256=null but the plan declares vpm"},
      {R"([{"jobId":"a"}])", R"({"artifactSha256":"s"})",
       "receipt consumed sourceKind=unknown artifactSha256=s but the plan declares no declared source"},
      {R"([{"jobId":"a","inputs":{"resolvedSource":{"sourceKind":"vpm","x":1}}}])", R"({"sourceKind":"vpm"})", ""},
  };
  for (const Case& c : cases) {
    UnityResult result;
    result.data = parse(R"({"steps":[{"status":"executed","resolvedSource":)" + c.step_source + "}]}");
    const JobReceiptLists lists =
        reconcile_job_receipt(result, parse(R"({"jobs":)" + c.jobs + "}"), "c", "h", "succeeded", clock);
    EXPECT_EQ(lists.plan_deviations.empty() ? "" : lists.plan_deviations[0].get("detail")->as_string(), c.detail);
  }
  UnityResult result;
  result.data = parse(R"({"steps":[{"status":"executed"}]})");
  const JobReceiptLists lists = reconcile_job_receipt(result, parse("{}"), "c", "h", "succeeded", clock);
  ASSERT_EQ(lists.plan_deviations.size(), 1u);
  EXPECT_EQ(lists.plan_deviations[0].get("jobId")->as_string().size(), 36u);
  EXPECT_EQ(lists.plan_deviations[0].get("detail")->as_string(),
            "bridge returned 1 steps but the plan declares 0 jobs; surplus steps have no planned identity");
}

}  // namespace job_receipts_test
}  // namespace telvo::unity_bridge
