#include "orchestrator/kelm_release/local_test.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orchestrator/kelm_engine/run_helpers.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_engine/run_text.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/release_values.hpp"
#include "orchestrator/kelm_production/run_checks.hpp"
#include "orchestrator/kelm_release/release_helpers.hpp"
#include "orchestrator/kelm_release/release_record_store.hpp"
#include "orchestrator/kelm_release/sdk_release_job.hpp"
#include "orchestrator/kelm_release/sdk_upload.hpp"

namespace telvo::orchestrator {

namespace {

bool is_local_test_stage(std::string_view stage) {
  return stage == "sign_in" || stage == "building" || stage == "sdk_panel" || stage == "finishing";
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
  return take_unsuccessful_job(entry, result.outcome, classify_local_test_failure(result.reason), task,
                               kelm_codes::local_test_cancelled, "The local test was stopped.",
                               kelm_codes::local_test_failed);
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
  LocalTestRecord first;
  first.test_id = local_test_id_from_task_id(task.task_id());
  first.stage = "sdk_panel";
  const SdkReleaseJob<LocalTestRecord, SdkLocalTestOutcome> job{
      .step = "local_test", .step_name = "Build and test with the VRChat SDK", .progress_key = "localTest",
      .entries = &ReleaseRecord::local_tests, .entry_id = &LocalTestRecord::test_id,
      .missing = "The local test record is missing.", .first = first, .follows = &is_local_test_stage,
      .start = [&](const ProductionRun& line, const SdkJobProgressSink& progress) {
        return service.unity_adapter().start_local_test(line, first.test_id, task, progress);
      },
      .take_result = [&](ProductionRun&, LocalTestRecord& entry, const SdkLocalTestOutcome& result) {
        return take_local_test_result(service, entry, result, task);
      },
      .failure_word = &local_test_failure_word};
  return run_sdk_release_job(service, run_id, std::move(run), task, job);
}

}  // namespace telvo::orchestrator
