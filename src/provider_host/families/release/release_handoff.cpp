// Long because the handoff's task lives with its route: it finds the project's editor or starts
// one, waits for its handshake and brings its window to the front.
#include "provider_host/families/release/release_handoff.hpp"

#include <variant>

#include "core/json_codec.hpp"
#include "core/utf16.hpp"
#include "orchestrator/documents/job_documents.hpp"
#include "provider_host/protocol/frame_protocol.hpp"

namespace telvo::provider_host {

namespace fs = std::filesystem;
using orchestrator::HandoffEditorCandidate;

namespace {

struct HandoffRefusal {
  std::string_view code;
  std::string_view key;
  std::string_view category;
};

constexpr HandoffRefusal kInvalidParams{"telvo.release_handoff.invalid_params", "errors.releaseHandoff.invalidParams",
                                        "validation"};
constexpr HandoffRefusal kUnavailable{"telvo.release_handoff.unavailable", "errors.releaseHandoff.unavailable",
                                      "unavailable"};
constexpr HandoffRefusal kBuildUnknown{"telvo.release_handoff.build_unknown", "errors.releaseHandoff.buildUnknown",
                                       "validation"};
constexpr HandoffRefusal kStateBlocked{"telvo.release_handoff.record_state_blocked",
                                       "errors.releaseHandoff.stateBlocked", "permission"};
constexpr HandoffRefusal kStateUnknown{"telvo.release_handoff.record_state_unknown",
                                       "errors.releaseHandoff.stateUnknown", "validation"};
constexpr HandoffRefusal kEditorUnresolved{"telvo.release_handoff.editor_unresolved",
                                           "errors.releaseHandoff.editorUnresolved", "dependency"};

json::Value refuse(std::string_view request_id, std::string_view correlation_id, const HandoffRefusal& refusal,
                   std::vector<EnvelopeParam> params = {}) {
  return error_response(request_id, correlation_id, refusal.code, refusal.key, refusal.category, std::move(params));
}

// `params` is an object whose one member is a non-empty text `buildId`.
std::optional<std::string> read_build_id(const json::Value& payload) {
  const json::Value* params = payload.is_object() ? payload.get("params") : nullptr;
  if (params == nullptr || !params->is_object() || params->as_object().size() != 1) return std::nullopt;
  const json::Value* id = params->get("buildId");
  if (id == nullptr || !id->is_string() || id->as_string().empty()) return std::nullopt;
  return id->as_string();
}

core::AppErrorV1 task_error(std::string code, std::string key, const ReleaseHandoffContext& context) {
  return core::new_app_error(std::move(code), core::ErrorCategory::external_failure, std::move(key),
                             context.correlation_id);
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
  auto open = unity_bridge::check_editor_handshake(session_, project_root);
  if (!open.has_value()) return unexpected(open.error().to_string());
  if (*open) {
    (void)unity_bridge::focus_editor_window(session_, (*open)->pid);
    return HandoffOpenOutcome::ready;
  }
  auto started = unity_bridge::open_project_in_editor(session_, editor, project_root);
  if (!started.has_value()) return unexpected(started.error().to_string());
  auto handshake = unity_bridge::wait_for_editor_handshake(session_, project_root, wait_, is_cancelled);
  if (!handshake.has_value()) {
    switch (handshake.error().kind) {
      case unity_bridge::EditorHandoffErrorKind::handshake_timed_out: return HandoffOpenOutcome::timed_out;
      case unity_bridge::EditorHandoffErrorKind::cancelled: return HandoffOpenOutcome::cancelled;
      default: return unexpected(handshake.error().to_string());
    }
  }
  (void)unity_bridge::focus_editor_window(session_, handshake->pid);
  return HandoffOpenOutcome::ready;
}

Result<std::vector<HandoffEditorCandidate>, std::string> list_release_editor_candidates(
    const ReleaseHandoffServices& services) {
  std::vector<HandoffEditorCandidate> candidates;
  if (!services.editors.explicit_editor.empty()) {
    auto verified = services.verify_editor(services.editors.explicit_editor);
    if (!verified.has_value()) return unexpected(verified.error().message);
    HandoffEditorCandidate candidate;
    candidate.executable_path = core::path_from_utf8(verified->executable);
    candidate.version = verified->version;
    candidate.version_must_match = false;
    candidates.push_back(std::move(candidate));
  } else if (!services.editors.detected_executable.empty()) {
    HandoffEditorCandidate candidate;
    candidate.executable_path = services.editors.detected_executable;
    candidate.version = services.editors.detected_version;
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

Result<ReleaseHandoffContext, json::Value> prepare_release_handoff(const ReleaseHandoffServices* services,
                                                                   const json::Value& payload,
                                                                   std::string_view request_id,
                                                                   std::string_view correlation_id,
                                                                   ReleaseHandoffMethod method) {
  const auto fail = [&](const HandoffRefusal& refusal, std::vector<EnvelopeParam> params = {}) {
    return unexpected(refuse(request_id, correlation_id, refusal, std::move(params)));
  };
  const std::optional<std::string> build_id = read_build_id(payload);
  if (!build_id) return fail(kInvalidParams);
  if (services == nullptr || !services->runtime || !services->launcher) return fail(kUnavailable);

  const orchestrator::JobDocumentStore records{services->records, {}};
  auto record = orchestrator::read_build_record_document(records, *build_id);
  if (!record.has_value()) return fail(kUnavailable);
  if (!*record) return fail(kBuildUnknown);
  const json::Value& document = **record;

  switch (method) {
    case ReleaseHandoffMethod::handoff: {
      const orchestrator::BuildStatusProbe status = orchestrator::read_build_status_field(document);
      if (const auto* blocked = std::get_if<orchestrator::BuildStatusBlocked>(&status)) {
        return fail(kStateBlocked, {EnvelopeParam{"state", core::ParamValue(blocked->status)}});
      }
      if (std::holds_alternative<orchestrator::BuildStatusUnknown>(status)) return fail(kStateUnknown);
      break;
    }
    case ReleaseHandoffMethod::inspection: break;
  }

  const std::string version = orchestrator::get_unity_editor_version_field(document).value_or("");
  const std::optional<std::string> project_id = orchestrator::get_project_id_field(document);
  if (!project_id) return fail(kEditorUnresolved);
  auto candidates = list_release_editor_candidates(*services);
  if (!candidates.has_value()) return fail(kEditorUnresolved);
  const orchestrator::HandoffEditorChoice choice = orchestrator::select_handoff_editor(*candidates, version);
  const auto* chosen = std::get_if<HandoffEditorCandidate>(&choice);
  if (chosen == nullptr) return fail(kEditorUnresolved);

  ReleaseHandoffContext context;
  context.build_id = *build_id;
  context.project_id = *project_id;
  context.editor_path = core::path_utf8_lossy(chosen->executable_path);
  context.editor_version = chosen->version;
  context.project_root = services->project_root;
  context.runtime = services->runtime;
  context.launcher = services->launcher;
  context.clock = services->clock;
  context.method = method;
  context.correlation_id = std::string(correlation_id);
  return context;
}

json::Value submit_release_handoff_task(const ReleaseHandoffContext& context, std::string_view request_id) {
  orchestrator::TaskSpec spec;
  spec.correlation_id = context.correlation_id;
  // The wait for the editor ends with this process: the record lets the next one close the task.
  const std::string_view method = release_handoff_method_name(context.method);
  spec.command_record = orchestrator::CommandRecord{std::string(method), context.build_id};
  spec.body = [context](const orchestrator::TaskHandle& handle) { return run_release_handoff_task(context, handle); };
  auto accepted = context.runtime->submit_task_plain(std::move(spec));
  if (!accepted.has_value()) return refuse(request_id, context.correlation_id, kUnavailable);
  json::Object receipt;
  receipt.insert("schemaVersion", json::Value("0.2"));
  receipt.insert("operation", json::Value(method));
  receipt.insert("taskId", json::Value(accepted->task_id));
  receipt.insert("correlationId", json::Value(context.correlation_id));
  return success_response(request_id, json::Value(std::move(receipt)));
}

orchestrator::TaskBodyOutcome run_release_handoff_task(const ReleaseHandoffContext& context,
                                                       const orchestrator::TaskHandle& handle) {
  if (handle.task_cancellation_requested()) return std::optional<json::Value>();
  auto opened = context.launcher->open_release_project_in_editor(
      context.project_root, core::path_from_utf8(context.editor_path), [&handle] { return handle.task_cancellation_requested(); });
  if (!opened.has_value()) {
    return unexpected(core::app_error_with_param(
        task_error("telvo.job.handoff_launch_failed", "errors.releaseHandoff.launchFailed", context), "detail",
        core::ParamValue(opened.error())));
  }
  switch (*opened) {
    case HandoffOpenOutcome::timed_out:
      return unexpected(task_error("telvo.task.timeout", "errors.releaseHandoff.handshakeTimeout", context));
    case HandoffOpenOutcome::cancelled: return std::optional<json::Value>();
    case HandoffOpenOutcome::ready: break;
  }
  const std::string now = context.clock->now_timestamp();
  switch (context.method) {
    case ReleaseHandoffMethod::inspection:
      return std::optional<json::Value>(orchestrator::build_release_inspection_result(
          context.build_id, context.project_id, context.editor_path, context.editor_version, now));
    case ReleaseHandoffMethod::handoff: break;
  }
  return std::optional<json::Value>(orchestrator::build_release_handoff_result(
      context.build_id, context.project_id, context.editor_path, context.editor_version, now));
}

}  // namespace telvo::provider_host
