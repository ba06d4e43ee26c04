// The create-zone checks of the environment snapshot: the Unity editors under the editors root
// with their class against the production target (`unity_editors`), the VPM tooling — the
// in-process library and the standalone tool run once with "--version" for at most 30 s
// (`vpm`) — and what the Creator Companion's settings say about the user's projects (`vcc`).
//
// The settings are read by project_manager (which knows their records) behind
// `ManagerSettingsSource`; this side only reports them. Runs on the caller's thread; the `vpm`
// check blocks until the tool ends or its time-out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_value.hpp"
#include "orchestrator/environment/environment_probe.hpp"
#include "orchestrator/overlay_cards.hpp"
#include "platform/process_runner.hpp"

namespace telvo::orchestrator {

// The Creator Companion's settings as the `vcc` check reports them.
struct CreatorCompanionReading {
  DetectionPresence presence = DetectionPresence::not_detected;
  std::optional<std::string> error_code;
  std::optional<std::string> settings_path;
  std::optional<std::string> projects_source;
  std::uint64_t registered_projects = 0;
  std::uint64_t registered_folders = 0;
  json::Array diagnostics;  // {code, severity, detail}, in the order the read added them
};

class ManagerSettingsSource {
 public:
  virtual ~ManagerSettingsSource() = default;
  // Reads the first candidate that is a regular file. Never fails.
  virtual CreatorCompanionReading read_manager_settings(const std::vector<std::filesystem::path>& candidates) const = 0;
};

// The VPM library this build runs in process.
struct EmbeddedVpmLibrary {
  std::string library;
  std::string version;
};

EnvironmentCheckItemV1 detect_unity_editors(const EnvironmentProbe& probe);
EnvironmentCheckItemV1 detect_vpm_tooling(const EnvironmentProbe& probe, platform::ProcessRunner& runner,
                                          const EmbeddedVpmLibrary& embedded);
EnvironmentCheckItemV1 detect_creator_companion(const EnvironmentProbe& probe, const ManagerSettingsSource& settings);

}  // namespace telvo::orchestrator
