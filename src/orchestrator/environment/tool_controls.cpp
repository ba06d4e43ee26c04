#include "orchestrator/environment/tool_controls.hpp"

#include "platform/detached_process.hpp"
#include "platform/process_runner.hpp"
#include "platform/window_focus.hpp"
#include "platform/windows_executable.hpp"

namespace telvo::orchestrator {
namespace {

Result<std::vector<ProcessIdentity>, std::string> processes_named(const platform::ProcessTable& table,
                                                                  std::string_view name) {
  auto found = platform::find_running_process(table, name);
  if (!found) return unexpected(std::string("unavailable"));
  return std::move(*found);
}

Result<void, std::string> close_through(ProcessCloser& closer, const ProcessIdentity& process) {
  if (!closer.close_process_window(process)) return unexpected(std::string("close_failed"));
  return {};
}

}  // namespace

DetachedLauncher system_detached_launcher() {
  return [](const std::filesystem::path& program, const std::vector<std::string>& args) -> Result<void, std::string> {
    std::optional<std::filesystem::path> folder;
    if (program.has_parent_path()) folder = program.parent_path();
    auto started = platform::launch_detached(program, args, platform::child_environment_scrub_list(), folder);
    if (!started) return unexpected(started.error().to_string());
    return {};
  };
}

Result<void, std::string> WindowProcessCloser::close_process_window(const ProcessIdentity& process) {
  auto current = table_->read_process_identity(process.process_id);
  if (!current) return unexpected(current.error().message);
  if (!platform::same_process(*current, process)) return unexpected(std::string("process identity changed"));
  auto asked = platform::close_process_windows(process.process_id);
  if (!asked || *asked == 0) return unexpected(std::string("no closeable window"));
  return {};
}

std::vector<std::string> steam_url_arguments(SteamAppAction action, std::string_view app_id) {
  const char* verb = action == SteamAppAction::install ? "install" : action == SteamAppAction::run ? "run" : "uninstall";
  return {"-url", "steam://" + std::string(verb) + "/" + std::string(app_id)};
}

SteamClientControl::SteamClientControl(EnvironmentProbe probe, const ExternalToolDescriptor& tool,
                                       std::optional<std::filesystem::path> steam_program, ToolControlParts parts)
    : probe_(std::move(probe)), tool_(tool), steam_program_(std::move(steam_program)), parts_(std::move(parts)) {}

SteamAppObservation SteamClientControl::observe_app() { return orchestrator::observe_app(probe_, tool_, steam_program_); }

Result<std::vector<ProcessIdentity>, std::string> SteamClientControl::find_app_process() {
  return processes_named(*parts_.processes, tool_.process_name);
}

Result<void, std::string> SteamClientControl::start_app(SteamAppAction action) {
  if (!steam_program_) return unexpected(std::string("steam_missing"));
  if (!parts_.launch(*steam_program_, steam_url_arguments(action, tool_.steam_app_id)))
    return unexpected(std::string("handoff_failed"));
  return {};
}

Result<void, std::string> SteamClientControl::close_app(const ProcessIdentity& process) {
  return close_through(*parts_.closer, process);
}

OfficialToolControl::OfficialToolControl(const OfficialToolDescriptor& tool, InstalledToolDetection detect,
                                         ToolControlParts parts)
    : tool_(tool), detect_(std::move(detect)), parts_(std::move(parts)) {}

Result<InstalledToolObservation, std::string> OfficialToolControl::observe_installed_tool() {
  if (!detect_) return unexpected(std::string("unavailable"));
  return detect_();
}

Result<std::vector<ProcessIdentity>, std::string> OfficialToolControl::list_tool_processes() {
  return processes_named(*parts_.processes, tool_.process_name);
}

Result<void, std::string> OfficialToolControl::launch_installed_tool(const std::filesystem::path& executable) {
  auto windows_program = platform::is_windows_executable(executable);
  if (!windows_program || !*windows_program) return unexpected(std::string("not_installed"));
  if (!executable.has_parent_path()) return unexpected(std::string("unavailable"));
  if (!parts_.launch(executable, {})) return unexpected(std::string("handoff_failed"));
  return {};
}

Result<void, std::string> OfficialToolControl::close_app(const ProcessIdentity& process) {
  return close_through(*parts_.closer, process);
}

}  // namespace telvo::orchestrator
