// The controls the tool hand-offs drive: `SteamClientControl` for a tool delivered by Steam and
// `OfficialToolControl` for a community tool with its own installer. Both find the tool's
// processes by image name in the process table, start programs detached from this process (a
// session of their own, outside the kill-on-close job, their folder as working directory, so
// they outlive it) and close a process by asking its windows to close after checking it is still
// the same process; failures reach the hand-offs as the short texts they report.
//
// The Steam client here is the `steam` program found on PATH at start-up (absolute entries only);
// tools are handed to it as "-url steam://install|run|uninstall/<app id>", games started with
// "-applaunch <app id>". The controls keep no mutable state; any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/environment/environment_probe.hpp"
#include "orchestrator/environment/tool_handoff.hpp"
#include "orchestrator/tool_descriptors.hpp"
#include "platform/process_table.hpp"

namespace telvo::orchestrator {

// Starts a program detached; the text on failure.
using DetachedLauncher =
    std::function<Result<void, std::string>(const std::filesystem::path& program, const std::vector<std::string>& args)>;
// Over platform::launch_detached, the credential variables removed, the program's folder as the
// working directory.
DetachedLauncher system_detached_launcher();

// Asks an identified process to close; "process identity changed", "no closeable window" or an
// operating-system text on failure. The process is never ended.
class ProcessCloser {
 public:
  virtual ~ProcessCloser() = default;
  virtual Result<void, std::string> close_process_window(const ProcessIdentity& process) = 0;
};

// Re-reads the identity from the process table, then sends the close request to the process's
// windows over X11 (platform/window_focus.hpp).
class WindowProcessCloser final : public ProcessCloser {
 public:
  explicit WindowProcessCloser(std::shared_ptr<const platform::ProcessTable> table) : table_(std::move(table)) {}
  Result<void, std::string> close_process_window(const ProcessIdentity& process) override;

 private:
  std::shared_ptr<const platform::ProcessTable> table_;
};

std::vector<std::string> steam_url_arguments(SteamAppAction action, std::string_view app_id);

struct ToolControlParts {
  std::shared_ptr<const platform::ProcessTable> processes;
  std::shared_ptr<ProcessCloser> closer;
  DetachedLauncher launch;
};

class SteamClientControl final : public ExternalAppControl {
 public:
  SteamClientControl(EnvironmentProbe probe, const ExternalToolDescriptor& tool,
                     std::optional<std::filesystem::path> steam_program, ToolControlParts parts);

  SteamAppObservation observe_app() override;
  Result<std::vector<ProcessIdentity>, std::string> find_app_process() override;
  Result<void, std::string> start_app(SteamAppAction action) override;
  Result<void, std::string> close_app(const ProcessIdentity& process) override;

 private:
  EnvironmentProbe probe_;
  const ExternalToolDescriptor& tool_;
  std::optional<std::filesystem::path> steam_program_;
  ToolControlParts parts_;
};

// The installed-tool detection of a community tool (its uninstall entries and install folders).
using InstalledToolDetection = std::function<Result<InstalledToolObservation, std::string>()>;

class OfficialToolControl final : public InstallerToolControl {
 public:
  OfficialToolControl(const OfficialToolDescriptor& tool, InstalledToolDetection detect, ToolControlParts parts);

  Result<InstalledToolObservation, std::string> observe_installed_tool() override;
  Result<std::vector<ProcessIdentity>, std::string> list_tool_processes() override;
  Result<void, std::string> launch_installed_tool(const std::filesystem::path& executable) override;
  Result<void, std::string> close_app(const ProcessIdentity& process) override;

 private:
  const OfficialToolDescriptor& tool_;
  InstalledToolDetection detect_;
  ToolControlParts parts_;
};

}  // namespace telvo::orchestrator
