// The frame the SDK upload and the local test share (`run_sdk_release_job`): the job's entry
// goes into the line's release record (entries an earlier process left running are closed first),
// the run step begins, each new report of a stage the job follows is stored on the entry and sent
// as task progress, and the job's end closes the entry, the run step and the run.
//
// What differs between the jobs is an SdkReleaseJob.
//
// Threads: the task thread; the adapter calls the progress handler on that thread. Included only
// by the two jobs' sources.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_engine/run_steps.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_engine/run_text.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/kelm_unity_adapter.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/release_records.hpp"
#include "orchestrator/kelm_release/release_helpers.hpp"
#include "orchestrator/kelm_release/release_record_store.hpp"
#include "orchestrator/kelm_release/sdk_job_progress.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::orchestrator {

template <typename Entry, typename Outcome>
struct SdkReleaseJob {
  std::string_view step;          // the run step; also the progress event's stage
  std::string_view step_name;
  std::string_view progress_key;  // the key of the job's own fields in the progress event
  std::vector<Entry> ReleaseRecord::*entries;
  std::string Entry::*entry_id;
  std::string_view missing;       // the failure text when the record lost the entry
  Entry first;                    // the entry as it starts, but for its start time and state
  bool (*follows)(std::string_view stage) = nullptr;  // the stages whose reports are stored
  std::function<KelmResult<Outcome>(const ProductionRun&, const SdkJobProgressSink&)> start;
  // Takes the answer of a job that ran on the entry (and the run); the job's result.
  std::function<Result<void, core::AppErrorV1>(ProductionRun&, Entry&, const Outcome&)> take_result;
  std::string (*failure_word)(const core::AppErrorV1&) = nullptr;  // of a job that could not run
  // What a report stores beyond stage and status, and adds to the progress event; may be null.
  void (*take_report)(Entry&, const SdkJobProgress&) = nullptr;
  void (*report_fields)(const SdkJobProgress&, json::Object&) = nullptr;
};

// The end of a job the editor answered with "cancelled" (the task's cancellation error when the
// task was cancelled, else `cancelled_code`) or another failure, whose reason word is `reason`
// ("unknown" when none): `failed_code` "<reason>: <detail>".
template <typename Entry>
Result<void, core::AppErrorV1> take_unsuccessful_job(Entry& entry, std::string_view outcome,
                                                     std::optional<std::string> reason, const TaskHandle& task,
                                                     KelmCode cancelled_code, std::string cancelled_text,
                                                     KelmCode failed_code) {
  if (outcome == "cancelled") {
    entry.state = "cancelled";
    entry.reason = "cancelled";
    TELVO_TRY_VOID(task.cancelled_error_if_requested("kelm-production"));
    return unexpected(build_kelm_production_error(cancelled_code, std::move(cancelled_text)));
  }
  entry.state = "failed";
  entry.reason = reason.value_or("unknown");
  return unexpected(build_kelm_production_error(failed_code, *entry.reason + ": " + entry.detail));
}

template <typename Entry, typename Outcome>
Result<void, core::AppErrorV1> run_sdk_release_job(KelmProductionService& service, std::string_view run_id,
                                                   ProductionRun run, const TaskHandle& task,
                                                   const SdkReleaseJob<Entry, Outcome>& job) {
  const std::string started_at = service.clock().now_timestamp();
  const ReleaseRecordChange start = [&](ReleaseRecord& record) -> Result<void, core::AppErrorV1> {
    close_interrupted_entries(record.*job.entries, started_at);
    Entry entry = job.first;
    entry.started_at = started_at;
    entry.state = "running";
    append_release_entry(record.*job.entries, std::move(entry));
    return {};
  };
  TELVO_TRY_VOID(update_release_record(service.root(), run_id, start));

  run.task_id = task.task_id();
  TELVO_TRY_VOID(begin_run_step(service, run, task, job.step, job.step_name));

  // The newest entry with this job's id.
  const std::string& id = job.first.*job.entry_id;
  const auto find_entry = [&](ReleaseRecord& record) -> Result<Entry*, core::AppErrorV1> {
    std::vector<Entry>& entries = record.*job.entries;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if ((*it).*job.entry_id == id) return &*it;
    }
    return unexpected(build_kelm_production_error(kelm_codes::release_invalid, std::string(job.missing)));
  };

  SdkProgressFilter last;
  const SdkJobProgressSink progress = [&](const SdkJobProgress& report) {
    if (!job.follows(report.stage) || !last.is_new(report)) return;
    const ReleaseRecordChange change = [&](ReleaseRecord& record) -> Result<void, core::AppErrorV1> {
      TELVO_TRY(Entry* entry, find_entry(record));
      entry->stage = report.stage;
      entry->status = strip_control_chars(report.status, 200);
      if (job.take_report != nullptr) job.take_report(*entry, report);
      return {};
    };
    (void)update_release_record(service.root(), run_id, change);
    json::Object fields;
    fields.insert("stage", report.stage);
    if (job.report_fields != nullptr) job.report_fields(report, fields);
    task.record_task_progress(sdk_progress_payload(run_id, job.step, job.step_name, job.progress_key, std::move(fields)));
  };
  KelmResult<Outcome> answer = job.start(run, progress);

  Result<void, core::AppErrorV1> outcome;
  const ReleaseRecordChange finish = [&](ReleaseRecord& record) -> Result<void, core::AppErrorV1> {
    TELVO_TRY(Entry* entry, find_entry(record));
    entry->ended_at = service.clock().now_timestamp();
    if (answer) {
      outcome = job.take_result(run, *entry, *answer);
      return {};
    }
    const std::string word = job.failure_word(answer.error());
    entry->state = word == "cancelled" ? "cancelled" : "failed";
    entry->reason = word;
    entry->detail = strip_control_chars(error_detail_or_code(answer.error()), 2000);
    outcome = unexpected(answer.error());
    return {};
  };
  TELVO_TRY_VOID(update_release_record(service.root(), run_id, finish));
  close_release_step(run.steps, outcome ? "succeeded" : "failed",
                     outcome ? std::string() : failed_release_step_detail(outcome.error()));
  TELVO_TRY_VOID(save_production_run(service, run));
  return outcome;
}

}  // namespace telvo::orchestrator
