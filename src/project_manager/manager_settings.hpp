// The settings files of the two applications that register the user's Unity projects: the
// VRChat Creator Companion's settings.json and ALCOM's setting.json. Reading never fails: every
// problem is a diagnostic in the caller's list and a presence value in the answer.
//
// Pure reads of the given files; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "orchestrator/diagnostic.hpp"
#include "platform/environment.hpp"

namespace telvo::project_manager {

struct ManagerDiagnostic {
  std::string code;
  orchestrator::DiagnosticSeverity severity = orchestrator::DiagnosticSeverity::warning;
  std::string detail;
  friend bool operator==(const ManagerDiagnostic&, const ManagerDiagnostic&) = default;
};
TELVO_JSON_DECLARE_RECORD(ManagerDiagnostic);

enum class ManagerPresence : std::uint8_t { found, not_found, read_failed };
TELVO_JSON_DECLARE_ENUM(ManagerPresence);

struct VccCapability {
  ManagerPresence presence = ManagerPresence::not_found;
  std::optional<std::string> settings_path;
  std::optional<std::string> projects_source;  // "userProjects" or "localProjectFolders"
  std::vector<std::string> user_projects;
  std::vector<std::string> local_project_folders;
  std::optional<std::string> error_code;
  friend bool operator==(const VccCapability&, const VccCapability&) = default;
};
TELVO_JSON_DECLARE_RECORD(VccCapability);

struct AlcomCapability {
  ManagerPresence presence = ManagerPresence::not_found;
  std::optional<std::string> settings_path;
  std::vector<std::string> top_level_keys;  // sorted
  std::vector<std::string> user_projects;
  std::optional<std::string> error_code;
  friend bool operator==(const AlcomCapability&, const AlcomCapability&) = default;
};
TELVO_JSON_DECLARE_RECORD(AlcomCapability);

// ALCOM's settings file: alcom/setting.json under APPDATA when it is absolute, else under
// XDG_CONFIG_HOME when absolute, else under $HOME/.config; none without any of them (never a
// path relative to the working directory).
std::vector<std::filesystem::path> alcom_settings_path(const platform::EnvLookup& env);

// The first candidate that is a regular file (following links) is read; the others are not.
VccCapability read_vcc_settings(const std::vector<std::filesystem::path>& candidates,
                                std::vector<ManagerDiagnostic>& diagnostics);
AlcomCapability read_alcom_settings(const std::vector<std::filesystem::path>& candidates,
                                    std::vector<ManagerDiagnostic>& diagnostics);

}  // namespace telvo::project_manager
