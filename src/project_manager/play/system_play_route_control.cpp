#include "project_manager/play/system_play_route_control.hpp"

#include <algorithm>
#include <system_error>

#include "core/utf16.hpp"
#include "orchestrator/environment/play_software.hpp"
#include "platform/detached_process.hpp"
#include "platform/graceful_close.hpp"

namespace telvo::project_manager {
namespace {

const PlayProgram* program_of(std::string_view component) {
  for (const PlayProgram& p : play_programs()) {
    if (p.component == component) return &p;
  }
  return nullptr;
}

std::optional<std::filesystem::path> location_of(const json::Value& facts) {
  if (!facts.is_object()) return std::nullopt;
  for (std::string_view key : {"exe", "path", "root"}) {
    const json::Value* entry = facts.as_object().find(key);
    if (!entry) continue;
    if (!entry->is_string()) return std::nullopt;
    return core::path_from_utf8(entry->as_string());
  }
  return std::nullopt;
}

}  // namespace

bool play_app_executable_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

std::vector<AppFact> build_play_app_facts(const std::vector<orchestrator::EnvironmentCheckItemV1>& records,
                                          PlayRoute route,
                                          const std::function<bool(const std::filesystem::path&)>& is_file) {
  std::vector<AppFact> facts;
  for (std::string_view component : play_route_components(route)) {
    AppFact fact{std::nullopt, std::string(component), "unknown"};
    auto record = std::find_if(records.begin(), records.end(),
                               [&](const orchestrator::EnvironmentCheckItemV1& r) { return r.check_id == component; });
    const PlayProgram* program = program_of(component);
    if (record != records.end() && program) {
      const std::optional<std::filesystem::path> location = location_of(record->facts);
      if (location) {
        // The table's "/" becomes this system's separator ("bin\win64\vrmonitor.exe" on Windows).
        fact.path = program->executable.empty()
                        ? *location
                        : *location / core::path_from_utf8(program->executable).make_preferred();
      }
      switch (record->presence) {
        case orchestrator::DetectionPresence::detected:
          fact.presence = fact.path && is_file(*fact.path) ? "verified" : "unusable";
          break;
        case orchestrator::DetectionPresence::not_detected: fact.presence = "missing"; break;
        case orchestrator::DetectionPresence::detection_failed: fact.presence = "unknown"; break;
      }
    }
    facts.push_back(std::move(fact));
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
  return build_play_app_facts(orchestrator::read_play_software_facts(probe_), route, play_app_executable_exists);
}

Result<std::vector<ProcessIdentity>, std::string> SystemPlayRouteControl::find_app_process(PlayRoute route) {
  std::vector<std::string_view> names;
  for (std::string_view component : play_route_components(route)) {
    if (const PlayProgram* program = program_of(component)) names.push_back(program->process_name);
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
