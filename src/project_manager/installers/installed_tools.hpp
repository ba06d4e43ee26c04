// Whether a community tool (SlimeVR, VRCT, VRCX, VRCS) is installed, where its program is and
// which version its uninstall entry reports: the tool's uninstall entries in the registry, then a
// few well-known folders, each candidate folder checked for the tool's program. Candidate texts
// are Windows path texts; the probe's path mapper names their place here.
//
// Reads only, afresh at every call; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/deployment_records.hpp"
#include "orchestrator/environment/environment_probe.hpp"
#include "orchestrator/tool_descriptors.hpp"
#include "platform/environment.hpp"

namespace telvo::project_manager {

struct InstalledToolFacts {
  std::optional<std::string> location;  // installed: the program; incomplete: the folder
  std::optional<std::filesystem::path> executable_path;
  std::optional<std::string> display_version;
  std::string state;  // "installed", "incomplete", "missing", "unknown"
};

// An uninstall value (InstallLocation, InstallDir, DisplayIcon, UninstallString) as a path text:
// quotes, an icon index and uninstaller arguments removed; none when nothing usable is left.
std::optional<std::string> uninstall_value_path(std::string_view value);

// The tool's well-known folders from LOCALAPPDATA, ProgramFiles and ProgramFiles(x86).
std::vector<std::string> list_tool_fallback_folders(std::string_view tool_id, const platform::EnvLookup& env);

InstalledToolFacts detect_installed_tool(const orchestrator::EnvironmentProbe& probe,
                                         const std::vector<std::string>& fallback_folders,
                                         const orchestrator::OfficialToolDescriptor& tool);

// The deployment observation of the tool: installed → verified, missing → missing, incomplete →
// unsuitable, unknown → detection_failed.
orchestrator::DeploymentObservation observe_official_tool(const orchestrator::EnvironmentProbe& probe,
                                                          const std::vector<std::string>& fallback_folders,
                                                          const orchestrator::OfficialToolDescriptor& tool);

}  // namespace telvo::project_manager
