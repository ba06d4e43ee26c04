#include "provider_host/families/release/release_handoff.hpp"

#include <optional>
#include <variant>

#include "core/utf16.hpp"
#include "orchestrator/documents/job_documents.hpp"

namespace telvo::provider_host {

using orchestrator::HandoffEditorCandidate;

namespace {

RouteError handoff_build_unknown() {
  return {"telvo.release_handoff.build_unknown", "errors.releaseHandoff.buildUnknown", "validation"};
}
RouteError handoff_state_blocked(const std::string& state) {
  return {"telvo.release_handoff.record_state_blocked",
          "errors.releaseHandoff.stateBlocked",
          "permission",
          {EnvelopeParam{"state", core::ParamValue(state)}}};
}
RouteError handoff_state_unknown() {
  return {"telvo.release_handoff.record_state_unknown", "errors.releaseHandoff.stateUnknown", "validation"};
}
RouteError handoff_editor_unresolved() {
  return {"telvo.release_handoff.editor_unresolved", "errors.releaseHandoff.editorUnresolved", "dependency"};
}

}  // namespace

RouteError release_handoff_invalid_params() {
  return {"telvo.release_handoff.invalid_params", "errors.releaseHandoff.invalidParams", "validation"};
}

RouteError release_handoff_unavailable() {
  return {"telvo.release_handoff.unavailable", "errors.releaseHandoff.unavailable", "unavailable"};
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

Result<unity_bridge::ReleaseHandoffInputs, Refusal> prepare_release_handoff(const ReleaseHandoffServices* services,
                                                                            const std::string& build_id,
                                                                            std::string_view correlation_id,
                                                                            unity_bridge::ReleaseHandoffMethod method) {
  if (services == nullptr || !services->runtime || !services->launcher) {
    return RouteCall::refuse(release_handoff_unavailable());
  }
  const orchestrator::JobDocumentStore records{services->records, {}};
  auto record = orchestrator::read_build_record_document(records, build_id);
  if (!record.has_value()) return RouteCall::refuse(release_handoff_unavailable());
  if (!*record) return RouteCall::refuse(handoff_build_unknown());
  const json::Value& document = **record;

  switch (method) {
    case unity_bridge::ReleaseHandoffMethod::handoff: {
      const orchestrator::BuildStatusProbe status = orchestrator::read_build_status_field(document);
      if (const auto* blocked = std::get_if<orchestrator::BuildStatusBlocked>(&status)) {
        return RouteCall::refuse(handoff_state_blocked(blocked->status));
      }
      if (std::holds_alternative<orchestrator::BuildStatusUnknown>(status)) {
        return RouteCall::refuse(handoff_state_unknown());
      }
      break;
    }
    case unity_bridge::ReleaseHandoffMethod::inspection: break;
  }

  const std::string version = orchestrator::get_unity_editor_version_field(document).value_or("");
  const std::optional<std::string> project_id = orchestrator::get_project_id_field(document);
  if (!project_id) return RouteCall::refuse(handoff_editor_unresolved());
  auto candidates = list_release_editor_candidates(*services);
  if (!candidates.has_value()) return RouteCall::refuse(handoff_editor_unresolved());
  const orchestrator::HandoffEditorChoice choice = orchestrator::select_handoff_editor(*candidates, version);
  const auto* chosen = std::get_if<HandoffEditorCandidate>(&choice);
  if (chosen == nullptr) return RouteCall::refuse(handoff_editor_unresolved());

  unity_bridge::ReleaseHandoffInputs inputs;
  inputs.build_id = build_id;
  inputs.project_id = *project_id;
  inputs.editor_path = core::path_utf8_lossy(chosen->executable_path);
  inputs.editor_version = chosen->version;
  inputs.project_root = services->project_root;
  inputs.launcher = services->launcher;
  inputs.clock = services->clock;
  inputs.method = method;
  inputs.correlation_id = std::string(correlation_id);
  return inputs;
}

}  // namespace telvo::provider_host
