#include "orchestrator/kelm_production/run_checks.hpp"

#include "core/file.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {

Result<FingerprintCheck, core::AppErrorV1> check_project_fingerprint(KelmProductionAccess& access,
                                                                     const ProductionRun& run) {
  TELVO_TRY(std::string current, access.unity_adapter().fingerprint_work_project(run.project_root));
  if (current == run.project_fingerprint) return FingerprintCheck{true, std::move(current)};
  if (run.project_fingerprint.starts_with("sha256:")) {
    TELVO_TRY(std::string full, access.unity_adapter().fingerprint_work_project_v1(run.project_root));
    if (full == run.project_fingerprint) return FingerprintCheck{true, std::move(current)};
  }
  return FingerprintCheck{false, std::move(current)};
}

Result<void, core::AppErrorV1> require_sdk_handoff_ready(KelmProductionAccess& access, std::string_view run_id) {
  TELVO_TRY(ProductionRun run, access.load_production_run(run_id));
  if (run.phase != "succeeded") {
    return unexpected(build_kelm_production_error(kelm_codes::result_not_ready, "Assemble a result before opening the SDK handoff."));
  }
  TELVO_TRY(ProductionEditor editor, access.unity_adapter().select_production_editor(run.editor.path));
  if (editor.version != run.editor.version) {
    return unexpected(build_kelm_production_error(kelm_codes::editor_drift, "The selected Editor identity changed."));
  }
  return {};
}

bool is_project_root_missing(const ProductionRun& run) {
  return !core::file_status(run.project_root).has_value();
}

json::Value build_production_progress_value(std::string_view run_id, const ProductionStep& step) {
  json::Object value;
  value.reserve(5);
  value.insert("operation", json::Value("kelm.production"));
  value.insert("runId", json::Value(run_id));
  value.insert("step", json::Value(step.key));
  value.insert("name", json::Value(step.name));
  value.insert("startedAt", json::Value(step.started_at.value_or(std::string())));
  return json::Value(std::move(value));
}

std::string_view classify_release_failure(const core::AppErrorV1& error) {
  if (error.category == core::ErrorCategory::cancelled) return "cancelled";
  if (error.code == kKelmUploadTimeout) return "timeout";
  if (error.code == kKelmEditorUnavailable || error.code == kKelmOpenFailed) {
    return "editor_unavailable";
  }
  return "unknown";
}

}  // namespace telvo::orchestrator
