// What the play session control needs of the play programs (the Steam client, VRChat, SteamVR,
// PICO Connect): what is installed on a route, which of their processes run, a detached program
// start and a graceful close of one identified process. Every operation fails with a short text.
//
// Implementations keep no mutable state; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/process_table.hpp"
#include "project_manager/play_records.hpp"

namespace telvo::project_manager {

using platform::ProcessIdentity;

// One required component of a route as observed. Presence "verified", "unusable", "missing" or
// "unknown"; the path is the component's executable.
struct AppFact {
  std::optional<std::filesystem::path> path;
  std::string component;
  std::string presence = "unknown";
  friend bool operator==(const AppFact&, const AppFact&) = default;
};

struct LaunchSpec {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  friend bool operator==(const LaunchSpec&, const LaunchSpec&) = default;
};

// The required components of a route, in route order.
std::vector<std::string_view> play_route_components(PlayRoute route);

class PlayRouteControl {
 public:
  virtual ~PlayRouteControl() = default;
  // One fact per required component, in route order; never fails.
  virtual std::vector<AppFact> observe_app(PlayRoute route) = 0;
  // The route's running program processes in process-list order; "unavailable" on failure.
  virtual Result<std::vector<ProcessIdentity>, std::string> find_app_process(PlayRoute route) = 0;
  // "start_failed" when the program cannot be started.
  virtual Result<void, std::string> start_app(const LaunchSpec& spec) = 0;
  // "close_failed" when the process changed, took no close request, or on a system error.
  virtual Result<void, std::string> close_app(const ProcessIdentity& process) = 0;
};

}  // namespace telvo::project_manager
