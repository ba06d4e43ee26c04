#include "project_manager/play/system_play_route_control.hpp"

#include <algorithm>
#include <system_error>

#include "core/file.hpp"
#include "core/utf16.hpp"
#include "orchestrator/environment/play_software.hpp"
#include "platform/detached_process.hpp"
#include "platform/graceful_close.hpp"
#include "project_manager/installers/component_programs.hpp"
#include "project_manager/installers/executable_presence.hpp"

namespace telvo::project_manager {
namespace {

// The lower-case image name of the component's process, or none.
std::optional<std::string_view> process_name_of(std::string_view component) {
  for (const ComponentProgramForms& forms : component_program_table()) {
    if (forms.component == component && !forms.process_name.empty()) return forms.process_name;
  }
  return std::nullopt;
}

}  // namespace

bool play_app_executable_exists(const std::filesystem::path& path) {
  auto status = core::link_status_if_present(path);
  return status && *status && (*status)->type == core::EntryType::File;
}

std::vector<AppFact> build_play_app_facts(const std::vector<orchestrator::EnvironmentCheckItemV1>& records,
                                          PlayRoute route) {
  const std::vector<std::string_view> components = play_route_components(route);
  std::vector<AppFact> facts;
  facts.reserve(components.size());
  for (ComponentExecutable& answer : collect_component_executables(components, records)) {
    facts.push_back(AppFact{std::move(answer.executable), std::move(answer.component), std::move(answer.state)});
  }
  return facts;
}

PlayLauncher play_program_launcher(std::shared_ptr<platform::KillOnCloseJob> job) {
  return [job = std::move(job)](const std::filesystem::path& program,
                                const std::vector<std::string>& args) -> Result<void, std::string> {
    std::optional<std::filesystem::path> folder;
    if (program.has_parent_path()) folder = program.parent_path();
    auto started = platform::launch_in_job(job, program, args, {}, folder);
    if (!started) return unexpected(started.error().to_string());
    return {};
  };
}

Result<void, std::string> TerminatingProcessCloser::close_process_window(const ProcessIdentity& process) {
  return platform::request_process_termination(*table_, process);
}

std::vector<AppFact> SystemPlayRouteControl::observe_app(PlayRoute route) {
  return build_play_app_facts(orchestrator::read_play_software_facts(probe_), route);
}

Result<std::vector<ProcessIdentity>, std::string> SystemPlayRouteControl::find_app_process(PlayRoute route) {
  std::vector<std::string_view> names;
  for (std::string_view component : play_route_components(route)) {
    if (const auto name = process_name_of(component)) names.push_back(*name);
  }
  auto found = parts_.processes->find_processes_named(names);
  if (!found) return unexpected(std::string("unavailable"));
  return std::move(found).value();
}

Result<void, std::string> SystemPlayRouteControl::start_app(const LaunchSpec& spec) {
  std::filesystem::path program = spec.program;
  if (parts_.steam_program && program.filename() == "steam") program = *parts_.steam_program;
  if (!parts_.launch(program, spec.arguments)) return unexpected(std::string("start_failed"));
  return {};
}

Result<void, std::string> SystemPlayRouteControl::close_app(const ProcessIdentity& process) {
  if (!parts_.closer->close_process_window(process)) return unexpected(std::string("close_failed"));
  return {};
}

}  // namespace telvo::project_manager
