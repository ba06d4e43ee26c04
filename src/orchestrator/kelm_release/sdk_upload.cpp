#include "orchestrator/kelm_release/sdk_upload.hpp"

#include <optional>
#include <string>
#include <vector>

#include "orchestrator/kelm_checks/lighting_apply.hpp"
#include "orchestrator/kelm_engine/run_helpers.hpp"
#include "orchestrator/kelm_engine/run_steps.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_engine/run_text.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/production_previews.hpp"
#include "orchestrator/kelm_production/release_values.hpp"
#include "orchestrator/kelm_production/run_checks.hpp"
#include "orchestrator/kelm_release/release_helpers.hpp"
#include "orchestrator/kelm_release/release_record_store.hpp"
#include "orchestrator/kelm_release/sdk_job_progress.hpp"

namespace telvo::orchestrator {

namespace {

constexpr std::string_view kUploadStepName = "Build and upload with the VRChat SDK";

bool is_upload_stage(std::string_view stage) {
  for (std::string_view known : {"starting", "checking", "building", "sign_in", "sdk_panel", "uploading", "finishing"}) {
    if (stage == known) return true;
  }
  return false;
}

// The first "front" preview's path when it is a preview path; later "front" entries are not read.
std::optional<std::string> front_preview_path(const ProductionRun& run) {
  const json::Value* facts = run.result.get("facts");
  const json::Value* previews = facts != nullptr ? facts->get("previews") : nullptr;
  if (previews == nullptr || !previews->is_array()) return std::nullopt;
  for (const json::Value& preview : previews->as_array()) {
    const json::Value* view = preview.get("view");
    if (view == nullptr || !view->is_string() || view->as_string() != "front") continue;
    const json::Value* path = preview.get("path");
    if (path != nullptr && path->is_string() && is_valid_preview_path(path->as_string())) return path->as_string();
    return std::nullopt;
  }
  return std::nullopt;
}

UploadRecord* find_upload(ReleaseRecord& record, std::string_view upload_id) {
  for (auto it = record.uploads.rbegin(); it != record.uploads.rend(); ++it) {
    if (it->upload_id == upload_id) return &*it;
  }
  return nullptr;
}

// Records the editor's result on the entry (and its review on the run); the upload's answer.
Result<void, core::AppErrorV1> take_upload_result(KelmProductionService& service, ProductionRun& run,
                                                  UploadRecord& entry, const SdkUploadOutcome& result,
                                                  const TaskHandle& task) {
  if (std::optional<json::Value> review = filter_sdk_review_state(result.sdk_review)) {
    json::Value* facts = run.result.is_object() ? run.result.as_object().find("facts") : nullptr;
    if (facts != nullptr && facts->is_object()) facts->as_object().set("sdkReview", std::move(*review));
  }
  entry.detail = strip_control_chars(result.detail, 2000);
  entry.errors = sanitize_text_list(result.errors, kMaxReleaseErrors);
  write_upload_eligibility_file(service.root(), result.can_publish_avatars, task, service.clock(), entry.errors);
  entry.first_upload = result.first_upload;
  entry.sdk_sign_in = filter_upload_sdk_sign_in(result.sdk_sign_in);
  if (result.outcome == "succeeded") {
    if (std::optional<std::string> id = filter_upload_text_value(result.blueprint_id)) {
      entry.state = "succeeded";
      entry.blueprint_id = std::move(id);
      entry.stage = "finishing";
      entry.progress = 1.0;
      return {};
    }
    entry.state = "failed";
    entry.reason = "unknown";
    return unexpected(
        build_kelm_production_error(kelm_codes::receipt_invalid, "The SDK reported success without a VRChat Avatar ID."));
  }
  if (result.outcome == "cancelled") {
    entry.state = "cancelled";
    entry.reason = "cancelled";
    TELVO_TRY_VOID(task.cancelled_error_if_requested("kelm-production"));
    return unexpected(build_kelm_production_error(kelm_codes::upload_cancelled, "The upload was stopped."));
  }
  entry.state = "failed";
  entry.reason = classify_upload_failure(result.reason).value_or("unknown");
  return unexpected(build_kelm_production_error(kelm_codes::upload_failed, *entry.reason + ": " + entry.detail));
}

}  // namespace

Result<void, core::AppErrorV1> require_release_unchanged(KelmProductionService& service, std::string_view run_id) {
  TELVO_TRY(const ProductionRun run, load_release_ready_run(service, run_id));
  KelmUnityAdapter& adapter = service.unity_adapter();
  TELVO_TRY(const ProductionEditor editor, adapter.select_production_editor(run.editor.path));
  if (editor.version != run.editor.version) {
    return unexpected(build_kelm_production_error(kelm_codes::editor_drift, "The selected Editor identity changed."));
  }
  if (adapter.is_project_locked_by_unity(run.project_root)) return {};
  TELVO_TRY(const FingerprintCheck check, check_project_fingerprint(service, run));
  if (!check.matches) {
    return unexpected(build_kelm_production_error(
        kelm_codes::project_drift, "The work project changed since its last check. Check it again before building with the SDK."));
  }
  return {};
}

Result<void, core::AppErrorV1> check_release_request(KelmProductionService& service, std::string_view run_id,
                                                     std::string_view avatar_name) {
  TELVO_TRY_VOID(validate_avatar_name(avatar_name));
  return require_release_unchanged(service, run_id);
}

Result<void, core::AppErrorV1> upload_avatar(KelmProductionService& service, std::string_view run_id,
                                             std::string_view avatar_name, const TaskHandle& task) {
  TELVO_TRY_VOID(validate_avatar_name(avatar_name));
  TELVO_TRY_VOID(require_release_unchanged(service, run_id));
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  const std::string started_at = service.clock().now_timestamp();
  const std::string upload_id = upload_id_from_task_id(task.task_id());
  const std::optional<std::string> thumbnail = front_preview_path(run);
  const ReleaseRecordChange start = [&](ReleaseRecord& record) -> Result<void, core::AppErrorV1> {
    close_interrupted_uploads(record.uploads, started_at);
    UploadRecord entry;
    entry.upload_id = upload_id;
    entry.avatar_name = std::string(avatar_name);
    entry.started_at = started_at;
    entry.state = "running";
    entry.stage = "starting";
    append_upload_record(record.uploads, std::move(entry));
    return {};
  };
  TELVO_TRY_VOID(update_release_record(service.root(), run_id, start));

  run.task_id = task.task_id();
  TELVO_TRY_VOID(begin_run_step(service, run, task, "upload", kUploadStepName));

  SdkProgressFilter last;
  const SdkJobProgressSink progress = [&](const SdkJobProgress& report) {
    if (!is_upload_stage(report.stage) || !last.is_new(report)) return;
    const std::optional<double> stored =
        report.fraction && *report.fraction >= 0.0 && *report.fraction <= 1.0 ? report.fraction : std::nullopt;
    const ReleaseRecordChange change = [&](ReleaseRecord& record) -> Result<void, core::AppErrorV1> {
      UploadRecord* entry = find_upload(record, upload_id);
      if (entry == nullptr) return unexpected(build_kelm_production_error(kelm_codes::release_invalid, "The upload record is missing."));
      entry->stage = report.stage;
      entry->progress = stored;
      entry->status = strip_control_chars(report.status, 200);
      return {};
    };
    (void)update_release_record(service.root(), run_id, change);
    json::Object upload;
    upload.insert("stage", report.stage);
    upload.insert("progress", report.fraction ? json::Value(*report.fraction) : json::Value());
    task.record_task_progress(sdk_progress_payload(run_id, "upload", kUploadStepName, "upload", std::move(upload)));
  };
  const UploadJobRequest request{upload_id, std::string(avatar_name), thumbnail};
  KelmResult<SdkUploadOutcome> job = service.unity_adapter().start_sdk_upload(run, request, task, progress);

  Result<void, core::AppErrorV1> outcome;
  const ReleaseRecordChange finish = [&](ReleaseRecord& record) -> Result<void, core::AppErrorV1> {
    UploadRecord* entry = find_upload(record, upload_id);
    if (entry == nullptr) return unexpected(build_kelm_production_error(kelm_codes::release_invalid, "The upload record is missing."));
    entry->ended_at = service.clock().now_timestamp();
    if (job) {
      outcome = take_upload_result(service, run, *entry, *job, task);
      return {};
    }
    const std::string_view word = classify_release_failure(job.error());
    entry->state = word == "cancelled" ? "cancelled" : "failed";
    entry->reason = std::string(word);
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
