#include "unity_bridge/release_handoff_task.hpp"

#include "core/utf16.hpp"
#include "orchestrator/kelm_production/handoff_probes.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::unity_bridge {

namespace fs = std::filesystem;

namespace {

core::AppErrorV1 handoff_task_error(std::string code, std::string key, const ReleaseHandoffInputs& inputs) {
  return core::new_app_error(std::move(code), core::ErrorCategory::external_failure, std::move(key),
                             inputs.correlation_id);
}

}  // namespace

std::string_view release_handoff_method_name(ReleaseHandoffMethod method) {
  switch (method) {
    case ReleaseHandoffMethod::handoff: return "release.openForHandoff";
    case ReleaseHandoffMethod::inspection: return "release.openForInspection";
  }
  return "release.openForHandoff";
}

Result<HandoffOpenOutcome, std::string> EditorSessionHandoffLauncher::open_release_project_in_editor(
    const fs::path& project_root, const fs::path& editor, const std::function<bool()>& is_cancelled) {
  auto open = check_editor_handshake(session_, project_root);
  if (!open.has_value()) return unexpected(open.error().to_string());
  if (*open) {
    (void)focus_editor_window(session_, (*open)->pid);
    return HandoffOpenOutcome::ready;
  }
  auto started = open_project_in_editor(session_, editor, project_root);
  if (!started.has_value()) return unexpected(started.error().to_string());
  auto handshake = wait_for_editor_handshake(session_, project_root, wait_, is_cancelled);
  if (!handshake.has_value()) {
    switch (handshake.error().kind) {
      case EditorHandoffErrorKind::handshake_timed_out: return HandoffOpenOutcome::timed_out;
      case EditorHandoffErrorKind::cancelled: return HandoffOpenOutcome::cancelled;
      default: return unexpected(handshake.error().to_string());
    }
  }
  (void)focus_editor_window(session_, handshake->pid);
  return HandoffOpenOutcome::ready;
}

Result<std::optional<json::Value>, core::AppErrorV1> run_release_handoff_task(const ReleaseHandoffInputs& inputs,
                                                                              const orchestrator::TaskHandle& handle) {
  if (handle.task_cancellation_requested()) return std::optional<json::Value>();
  auto opened =
      inputs.launcher->open_release_project_in_editor(inputs.project_root, core::path_from_utf8(inputs.editor_path),
                                                      [&handle] { return handle.task_cancellation_requested(); });
  if (!opened.has_value()) {
    return unexpected(core::app_error_with_param(
        handoff_task_error("telvo.job.handoff_launch_failed", "errors.releaseHandoff.launchFailed", inputs), "detail",
        core::ParamValue(opened.error())));
  }
  switch (*opened) {
    case HandoffOpenOutcome::timed_out:
      return unexpected(handoff_task_error("telvo.task.timeout", "errors.releaseHandoff.handshakeTimeout", inputs));
    case HandoffOpenOutcome::cancelled: return std::optional<json::Value>();
    case HandoffOpenOutcome::ready: break;
  }
  const std::string now = inputs.clock->now_timestamp();
  switch (inputs.method) {
    case ReleaseHandoffMethod::inspection:
      return std::optional<json::Value>(orchestrator::build_release_inspection_result(
          inputs.build_id, inputs.project_id, inputs.editor_path, inputs.editor_version, now));
    case ReleaseHandoffMethod::handoff: break;
  }
  return std::optional<json::Value>(orchestrator::build_release_handoff_result(
      inputs.build_id, inputs.project_id, inputs.editor_path, inputs.editor_version, now));
}

Result<orchestrator::CommandAcceptedV1, core::AppErrorV1> submit_release_handoff_task(
    orchestrator::TaskRuntime& runtime, ReleaseHandoffInputs inputs) {
  orchestrator::TaskSpec spec;
  spec.correlation_id = inputs.correlation_id;
  spec.command_record =
      orchestrator::CommandRecord{std::string(release_handoff_method_name(inputs.method)), inputs.build_id};
  spec.body = [inputs = std::move(inputs)](const orchestrator::TaskHandle& handle) {
    return run_release_handoff_task(inputs, handle);
  };
  return runtime.submit_task_plain(std::move(spec));
}

}  // namespace telvo::unity_bridge
