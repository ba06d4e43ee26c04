// The play route control of this machine: the play programs as the environment detection finds
// them, their processes in the process table, a start with the program's folder as working folder
// and the environment unchanged, inside this process's kill-on-close job (the play programs end
// with this process; only the tool handoffs leave the job), and a graceful close of a pinned,
// re-identified process (platform/graceful_close.hpp: WM_CLOSE to its windows on Windows, SIGTERM
// on Linux; never a forced end).
//
// The programs' files and image names are this system's (installers/component_programs.hpp), the
// files found by the executable presence facts (collect_component_executables). On Windows they
// are the Windows programs ("steam.exe", "bin/win64/vrmonitor.exe", "PICO Connect.exe", VRChat's
// own path) and the Steam client is started through its own "steam.exe". On Linux the Steam
// client is the native client (its binary under the Steam folder, started through the `steam`
// program found on PATH at start-up), SteamVR its native vrmonitor, VRChat the Windows program
// run by Proton (the process table names Wine processes by their Windows program); PICO Connect
// has no Linux form and is never found.
//
// No mutable state; any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/environment/environment_probe.hpp"
#include "orchestrator/environment/tool_controls.hpp"
#include "orchestrator/overlay_cards.hpp"
#include "platform/process_table.hpp"
#include "project_manager/play/play_route_control.hpp"

namespace telvo::platform {
class KillOnCloseJob;
}

namespace telvo::project_manager {

// Whether `path` is a regular file, not a folder and not a link (a link is not followed).
bool play_app_executable_exists(const std::filesystem::path& path);

// One fact per required component of the route, in route order, from the detection records: the
// executable presence facts of those components (collect_component_executables).
std::vector<AppFact> build_play_app_facts(const std::vector<orchestrator::EnvironmentCheckItemV1>& records,
                                          PlayRoute route);

// Starts a program and leaves it running; the text on failure.
using PlayLauncher =
    std::function<Result<void, std::string>(const std::filesystem::path& program, const std::vector<std::string>& args)>;
// platform::launch_in_job in `job` with nothing removed from the environment and the program's
// folder as working folder.
PlayLauncher play_program_launcher(std::shared_ptr<platform::KillOnCloseJob> job);

// Asks the re-identified process to close (platform/graceful_close.hpp): WM_CLOSE to each of its
// windows on Windows, SIGTERM on Linux.
class TerminatingProcessCloser final : public orchestrator::ProcessCloser {
 public:
  explicit TerminatingProcessCloser(std::shared_ptr<const platform::ProcessTable> table) : table_(std::move(table)) {}
  Result<void, std::string> close_process_window(const ProcessIdentity& process) override;

 private:
  std::shared_ptr<const platform::ProcessTable> table_;
};

struct PlayRouteParts {
  std::shared_ptr<const platform::ProcessTable> processes;
  std::shared_ptr<orchestrator::ProcessCloser> closer;
  PlayLauncher launch;
  // The Steam client's program found on PATH at start-up; on Linux it starts the client in place
  // of the client's binary ("steam"). A Windows start names "steam.exe" and is never replaced.
  std::optional<std::filesystem::path> steam_program;
};

class SystemPlayRouteControl final : public PlayRouteControl {
 public:
  SystemPlayRouteControl(orchestrator::EnvironmentProbe probe, PlayRouteParts parts)
      : probe_(std::move(probe)), parts_(std::move(parts)) {}

  std::vector<AppFact> observe_app(PlayRoute route) override;
  Result<std::vector<ProcessIdentity>, std::string> find_app_process(PlayRoute route) override;
  Result<void, std::string> start_app(const LaunchSpec& spec) override;
  Result<void, std::string> close_app(const ProcessIdentity& process) override;

 private:
  orchestrator::EnvironmentProbe probe_;
  PlayRouteParts parts_;
};

}  // namespace telvo::project_manager
