// Snapshots of the applications that manage avatar projects and of the outside tools the user is
// handed over to (Steam applications and community tools with their own installers). The
// detections that fill them live with environment detection.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace telvo::orchestrator {

struct ManagerApp {
  std::string component;  // "unity_hub", "vcc", "alcom"
  std::string presence;   // "found", "not_found", "unknown"
  std::optional<std::filesystem::path> path;
  friend bool operator==(const ManagerApp&, const ManagerApp&) = default;
};
TELVO_JSON_DECLARE_RECORD(ManagerApp);

struct ManagerApps {
  std::string schema_version = "telvo.manager-apps/v0.1";
  std::string captured_at;
  std::vector<ManagerApp> apps;
  friend bool operator==(const ManagerApps&, const ManagerApps&) = default;
};
TELVO_JSON_DECLARE_RECORD(ManagerApps);

// A tool installed as a Steam application.
struct ToolSnapshot {
  std::string schema_version = "telvo.external-tool/v0.4";
  std::string tool_id;
  std::string captured_at;
  std::string presence;  // "installed", "incomplete", "missing", "unknown"
  bool steam_ready = false;
  std::optional<std::string> build_id;
  bool running = false;
  bool can_stop = false;
  std::string activity = "idle";
  std::optional<std::string> issue;
  friend bool operator==(const ToolSnapshot&, const ToolSnapshot&) = default;
};
TELVO_JSON_DECLARE_RECORD(ToolSnapshot);

// A community tool installed from its own installer.
struct InstallerToolSnapshot {
  std::string schema_version = "telvo.installer-tool/v0.1";
  std::string tool_id;
  std::string captured_at;
  std::string presence;
  std::optional<std::string> location;
  std::optional<std::string> version;
  bool running = false;
  bool can_stop = false;
  std::string activity = "idle";
  std::optional<std::string> issue;
  friend bool operator==(const InstallerToolSnapshot&, const InstallerToolSnapshot&) = default;
};
TELVO_JSON_DECLARE_RECORD(InstallerToolSnapshot);

}  // namespace telvo::orchestrator
