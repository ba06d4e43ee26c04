// The release handoff's probes of a stored job build record (its status, editor version and
// project id), the choice of an editor among the candidates, and the task's result records.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_value.hpp"

namespace telvo::orchestrator {

// A non-empty text member of the record, unchanged; none otherwise.
std::optional<std::string> get_project_id_field(const json::Value& record);
std::optional<std::string> get_unity_editor_version_field(const json::Value& record);

struct BuildStatusReady {};
struct BuildStatusBlocked {
  std::string status;
};
struct BuildStatusUnknown {};
using BuildStatusProbe = std::variant<BuildStatusReady, BuildStatusBlocked, BuildStatusUnknown>;
BuildStatusProbe read_build_status_field(const json::Value& record);

struct HandoffEditorCandidate {
  std::string version;
  std::uint8_t flag = 0;  // carried to the editor start unchanged
  std::filesystem::path executable_path;
  bool version_must_match = true;
  friend bool operator==(const HandoffEditorCandidate&, const HandoffEditorCandidate&) = default;
};

// The candidates whose version-must-match flag is set: those chosen by their version.
std::vector<const HandoffEditorCandidate*> collect_editor_target_refs(std::span<const HandoffEditorCandidate> candidates);

struct NoHandoffEditor {};
struct HandoffVersionNotInstalled {
  std::string version;  // the requested version, trimmed
};
using HandoffEditorChoice = std::variant<HandoffEditorCandidate, NoHandoffEditor, HandoffVersionNotInstalled>;
HandoffEditorChoice select_handoff_editor(std::span<const HandoffEditorCandidate> candidates, std::string_view version);

json::Value build_release_handoff_result(std::string_view build_id, std::string_view project_id,
                                         std::string_view exe_path, std::string_view version,
                                         std::string_view occurred_at);
json::Value build_release_inspection_result(std::string_view build_id, std::string_view project_id,
                                            std::string_view exe_path, std::string_view version,
                                            std::string_view occurred_at);

}  // namespace telvo::orchestrator
