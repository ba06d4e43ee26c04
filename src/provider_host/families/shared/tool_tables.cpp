#include "provider_host/families/shared/tool_tables.hpp"

#include <string_view>
#include <vector>

#include "core/utf16.hpp"
#include "orchestrator/environment/tool_controls.hpp"
#include "orchestrator/tool_descriptors.hpp"
#include "platform/process_table.hpp"
#include "project_manager/installers/installed_tools.hpp"

namespace telvo::provider_host {

namespace {

// The installed-tool detection as the hand-off reads it; an undetermined one is "unavailable".
orchestrator::InstalledToolDetection installed_tool_detection(const orchestrator::EnvironmentProbe& probe,
                                                              std::vector<std::string> folders,
                                                              const orchestrator::OfficialToolDescriptor& tool) {
  return [probe, folders = std::move(folders),
          &tool]() -> Result<orchestrator::InstalledToolObservation, std::string> {
    const project_manager::InstalledToolFacts facts = project_manager::detect_installed_tool(probe, folders, tool);
    if (facts.state == "unknown") return unexpected(std::string("unavailable"));
    orchestrator::InstalledToolObservation observation;
    if (facts.location) observation.location = core::path_from_utf8(*facts.location);
    observation.executable = facts.executable_path;
    observation.version = facts.display_version;
    observation.presence = facts.state;
    return observation;
  };
}

}  // namespace

std::shared_ptr<ToolTables> build_tool_tables(const orchestrator::EnvironmentProbe& probe, const platform::EnvLookup& env,
                                              const std::optional<std::filesystem::path>& steam_program,
                                              std::shared_ptr<const core::Clock> clock) {
  auto processes = platform::system_process_table();
  const orchestrator::ToolControlParts parts{processes, std::make_shared<orchestrator::WindowProcessCloser>(processes),
                                             orchestrator::system_detached_launcher()};
  auto tables = std::make_shared<ToolTables>();
  for (const orchestrator::OfficialToolDescriptor& tool : orchestrator::official_tools()) {
    auto control = std::make_shared<orchestrator::OfficialToolControl>(
        tool, installed_tool_detection(probe, project_manager::list_tool_fallback_folders(tool.id, env), tool), parts);
    tables->installer.emplace(std::string(tool.id), std::make_shared<orchestrator::InstallerToolHandoff>(
                                                        std::move(control), clock, orchestrator::steady_monotonic_clock(),
                                                        std::string(tool.id)));
  }
  for (const orchestrator::ExternalToolDescriptor& tool : orchestrator::external_tools()) {
    auto control = std::make_shared<orchestrator::SteamClientControl>(probe, tool, steam_program, parts);
    tables->connection.emplace(std::string(tool.id), std::make_shared<orchestrator::ExternalToolHandoff>(
                                                         std::move(control), clock, orchestrator::steady_monotonic_clock(),
                                                         std::string(tool.id)));
  }
  return tables;
}

}  // namespace telvo::provider_host
