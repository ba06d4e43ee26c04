#include "orchestrator/kelm_release/sdk_upload.hpp"

#include <optional>
#include <string>
#include <utility>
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
#include "orchestrator/kelm_release/sdk_release_job.hpp"

namespace telvo::orchestrator {

namespace {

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
  return take_unsuccessful_job(entry, result.outcome, classify_upload_failure(result.reason), task,
                               kelm_codes::upload_cancelled, "The upload was stopped.", kelm_codes::upload_failed);
}

// Only a fraction from 0 to 1 is stored; the progress event passes the reported one on.
void take_upload_report(UploadRecord& entry, const SdkJobProgress& report) {
  entry.progress = report.fraction && *report.fraction >= 0.0 && *report.fraction <= 1.0 ? report.fraction : std::nullopt;
}

void upload_report_fields(const SdkJobProgress& report, json::Object& fields) {
  fields.insert("progress", report.fraction ? json::Value(*report.fraction) : json::Value());
}

std::string upload_failure_word(const core::AppErrorV1& error) { return std::string(classify_release_failure(error)); }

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
  UploadRecord first;
  first.upload_id = upload_id_from_task_id(task.task_id());
  first.avatar_name = std::string(avatar_name);
  first.stage = "starting";
  const UploadJobRequest request{first.upload_id, first.avatar_name, front_preview_path(run)};
  const SdkReleaseJob<UploadRecord, SdkUploadOutcome> job{
      .step = "upload", .step_name = "Build and upload with the VRChat SDK", .progress_key = "upload",
      .entries = &ReleaseRecord::uploads, .entry_id = &UploadRecord::upload_id, .missing = "The upload record is missing.",
      .first = first, .follows = &is_upload_stage,
      .start = [&](const ProductionRun& line, const SdkJobProgressSink& progress) {
        return service.unity_adapter().start_sdk_upload(line, request, task, progress);
      },
      .take_result = [&](ProductionRun& line, UploadRecord& entry, const SdkUploadOutcome& result) {
        return take_upload_result(service, line, entry, result, task);
      },
      .failure_word = &upload_failure_word, .take_report = &take_upload_report, .report_fields = &upload_report_fields};
  return run_sdk_release_job(service, run_id, std::move(run), task, job);
}

}  // namespace telvo::orchestrator
