#include "orchestrator/kelm_production/handoff_probes.hpp"

#include "core/unicode_text.hpp"

namespace telvo::orchestrator {

namespace {

std::optional<std::string> non_empty_text(const json::Value& record, std::string_view key) {
  const json::Value* member = record.is_object() ? record.get(key) : nullptr;
  if (!member || !member->is_string() || member->as_string().empty()) return std::nullopt;
  return member->as_string();
}

json::Value result_record(std::string_view operation, std::string_view build_id, std::string_view project_id,
                          std::string_view exe_path, std::string_view version, std::string_view occurred_at) {
  json::Object record;
  record.insert("schemaVersion", json::Value("0.2"));
  if (!operation.empty()) record.insert("operation", json::Value(operation));
  record.insert("buildId", json::Value(build_id));
  record.insert("projectId", json::Value(project_id));
  json::Object editor;
  editor.insert("exePath", json::Value(exe_path));
  editor.insert("version", json::Value(version));
  record.insert("editor", json::Value(std::move(editor)));
  record.insert("occurredAt", json::Value(occurred_at));
  return json::Value(std::move(record));
}

}  // namespace

std::optional<std::string> get_project_id_field(const json::Value& record) { return non_empty_text(record, "projectId"); }

std::optional<std::string> get_unity_editor_version_field(const json::Value& record) {
  return non_empty_text(record, "unityEditorVersion");
}

BuildStatusProbe read_build_status_field(const json::Value& record) {
  const json::Value* status = record.is_object() ? record.get("status") : nullptr;
  if (!status || !status->is_string()) return BuildStatusUnknown{};
  const std::string& text = status->as_string();
  if (text == "succeeded" || text == "succeeded_with_warnings") return BuildStatusReady{};
  if (text == "failed" || text == "cancelled" || text == "recovered" || text == "rolled_back") {
    return BuildStatusBlocked{text};
  }
  return BuildStatusUnknown{};
}

std::vector<const HandoffEditorCandidate*> collect_editor_target_refs(std::span<const HandoffEditorCandidate> candidates) {
  std::vector<const HandoffEditorCandidate*> out;
  for (const HandoffEditorCandidate& c : candidates) {
    if (c.version_must_match) out.push_back(&c);
  }
  return out;
}

HandoffEditorChoice select_handoff_editor(std::span<const HandoffEditorCandidate> candidates, std::string_view version) {
  for (const HandoffEditorCandidate& candidate : candidates) {
    if (!candidate.version_must_match) return candidate;
  }
  if (candidates.empty()) return NoHandoffEditor{};
  // Every candidate left must match the version.
  const std::string_view wanted = core::trim_unicode_white_space(version);
  for (const HandoffEditorCandidate* candidate : collect_editor_target_refs(candidates)) {
    if (core::trim_unicode_white_space(candidate->version) == wanted) return *candidate;
  }
  return HandoffVersionNotInstalled{std::string(wanted)};
}

json::Value build_release_handoff_result(std::string_view build_id, std::string_view project_id,
                                         std::string_view exe_path, std::string_view version,
                                         std::string_view occurred_at) {
  return result_record({}, build_id, project_id, exe_path, version, occurred_at);
}

json::Value build_release_inspection_result(std::string_view build_id, std::string_view project_id,
                                            std::string_view exe_path, std::string_view version,
                                            std::string_view occurred_at) {
  return result_record("release.openForInspection", build_id, project_id, exe_path, version, occurred_at);
}

}  // namespace telvo::orchestrator
