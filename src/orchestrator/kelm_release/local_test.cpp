#include "orchestrator/kelm_release/local_test.hpp"

#include <optional>
#include <string>

#include "orchestrator/kelm_engine/run_helpers.hpp"
#include "orchestrator/kelm_engine/run_steps.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_engine/run_text.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/release_values.hpp"
#include "orchestrator/kelm_production/run_checks.hpp"
#include "orchestrator/kelm_release/release_helpers.hpp"
#include "orchestrator/kelm_release/release_record_store.hpp"
#include "orchestrator/kelm_release/sdk_job_progress.hpp"
#include "orchestrator/kelm_release/sdk_upload.hpp"

namespace telvo::orchestrator {

namespace {

constexpr std::string_view kLocalTestStepName = "Build and test with the VRChat SDK";

bool is_local_test_stage(std::string_view stage) {
  return stage == "sign_in" || stage == "building" || stage == "sdk_panel" || stage == "finishing";
}

LocalTestRecord* find_test(ReleaseRecord& record, std::string_view test_id) {
  for (auto it = record.local_tests.rbegin(); it != record.local_tests.rend(); ++it) {
    if (it->test_id == test_id) return &*it;
  }
  return nullptr;
}

core::AppErrorV1 record_missing() {
  return build_kelm_production_error(kelm_codes::release_invalid, "The local test record is missing.");
}

Result<void, core::AppErrorV1> take_local_test_result(KelmProductionService& service, LocalTestRecord& entry,
                                                      const SdkLocalTestOutcome& result, const TaskHandle& task) {
  entry.detail = strip_control_chars(result.detail, 2000);
  entry.errors = sanitize_text_list(result.errors, kMaxReleaseErrors);
  write_upload_eligibility_file(service.root(), result.can_publish_avatars, task, service.clock(), entry.errors);
  entry.sdk_sign_in = filter_local_test_sdk_sign_in(result.sdk_sign_in);
  entry.sdk_review = filter_sdk_review_state(result.sdk_review);
  if (result.outcome == "succeeded") {
    entry.state = "succeeded";
    entry.stage = "finishing";
    return {};
  }
  if (result.outcome == "cancelled") {
    entry.state = "cancelled";
    entry.reason = "cancelled";
    TELVO_TRY_VOID(task.cancelled_error_if_requested("kelm-production"));
    return unexpected(build_kelm_production_error(kelm_codes::local_test_cancelled, "The local test was stopped."));
  }
  entry.state = "failed";
  entry.reason = classify_local_test_failure(result.reason).value_or("unknown");
  return unexpected(build_kelm_production_error(kelm_codes::local_test_failed, *entry.reason + ": " + entry.detail));
}

// The failure word of a job error: three codes keep their own word, the rest are classified.
std::string local_test_failure_word(const core::AppErrorV1& error) {
  if (error.code == "telvo.kelm_production.platform_unsupported") return "platform_unsupported";
  if (error.code == "telvo.kelm_production.local_test_timeout") return "timeout";
  if (error.code == "telvo.kelm_production.bridge_outdated") return "bridge_outdated";
  return std::string(classify_release_failure(error));
}

}  // namespace

Result<void, core::AppErrorV1> run_local_test(KelmProductionService& service, std::string_view run_id,
                                              const TaskHandle& task) {
  TELVO_TRY_VOID(require_release_unchanged(service, run_id));
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  const std::string started_at = service.clock().now_timestamp();
  const std::string test_id = local_test_id_from_task_id(task.task_id());
  const ReleaseRecordChange start = [&](ReleaseRecord& record) -> Result<void, core::AppErrorV1> {
    close_interrupted_local_tests(record.local_tests, started_at);
    LocalTestRecord entry;
    entry.test_id = test_id;
    entry.started_at = started_at;
    entry.state = "running";
    entry.stage = "sdk_panel";
    append_local_test_record(record.local_tests, std::move(entry));
    return {};
  };
  TELVO_TRY_VOID(update_release_record(service.root(), run_id, start));

  run.task_id = task.task_id();
  TELVO_TRY_VOID(begin_run_step(service, run, task, "local_test", kLocalTestStepName));

  SdkProgressFilter last;
  const SdkJobProgressSink progress = [&](const SdkJobProgress& report) {
    if (!is_local_test_stage(report.stage) || !last.is_new(report)) return;
    const ReleaseRecordChange change = [&](ReleaseRecord& record) -> Result<void, core::AppErrorV1> {
      LocalTestRecord* entry = find_test(record, test_id);
      if (entry == nullptr) return unexpected(record_missing());
      entry->stage = report.stage;
      entry->status = strip_control_chars(report.status, 200);
      return {};
    };
    (void)update_release_record(service.root(), run_id, change);
    json::Object local_test;
    local_test.insert("stage", report.stage);
    task.record_task_progress(
        sdk_progress_payload(run_id, "local_test", kLocalTestStepName, "localTest", std::move(local_test)));
  };
  KelmResult<SdkLocalTestOutcome> job = service.unity_adapter().start_local_test(run, test_id, task, progress);

  Result<void, core::AppErrorV1> outcome;
  const ReleaseRecordChange finish = [&](ReleaseRecord& record) -> Result<void, core::AppErrorV1> {
    LocalTestRecord* entry = find_test(record, test_id);
    if (entry == nullptr) return unexpected(record_missing());
    entry->ended_at = service.clock().now_timestamp();
    if (job) {
      outcome = take_local_test_result(service, *entry, *job, task);
      return {};
    }
    const std::string word = local_test_failure_word(job.error());
    entry->state = word == "cancelled" ? "cancelled" : "failed";
    entry->reason = word;
    entry->detail = strip_control_chars(error_detail_or_code(job.error()), 2000);
    outcome = unexpected(job.error());
    return {};
  };
  TELVO_TRY_VOID(update_release_record(service.root(), run_id, finish));
  close_release_step(run.steps, outcome ? "succeeded" : "failed",
                     outcome ? std::string() : failed_release_step_detail(outcome.error()));
  TELVO_TRY_VOID(save_production_run(service, run));
  return outcome;
}

}  // namespace telvo::orchestrator
