// The play session control: starts, watches and stops one VRChat play session at a time on one
// of the two play routes, and describes each route as a PlaySnapshot. Requests answer at once;
// starting and stopping run on detached workers that poll the programs every 200 ms (a start
// waits up to 60 s per component, a close up to 8 s). Only processes the session itself started
// are ever closed, and only by a close request.
//
// The whole state is behind one mutex shared with the workers; any thread may call any operation.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/sync.hpp"
#include "core/time.hpp"
#include "project_manager/play/play_route_control.hpp"
#include "project_manager/play_records.hpp"

namespace telvo::project_manager {

inline constexpr std::size_t kPlayCommandLimit = 4096;

// Starts `work` on a new detached thread; false when no thread can be made.
using PlayWorkerStarter = std::function<bool(std::function<void()> work)>;

class PlaySessionControl : public std::enable_shared_from_this<PlaySessionControl> {
 public:
  struct Waits {
    std::chrono::milliseconds start{60'000};
    std::chrono::milliseconds close{8'000};
    std::chrono::milliseconds poll{200};
  };

  PlaySessionControl(std::shared_ptr<PlayRouteControl> control, std::shared_ptr<const core::Clock> clock,
                     PlayWorkerStarter start_worker, Waits waits);

  // The route's snapshot, or "unavailable" / "invalid_command".
  Result<PlaySnapshot, std::string> start_play_session(PlayRoute route, std::string_view command_id);
  Result<PlaySnapshot, std::string> stop_play_session(PlayRoute route, std::string_view command_id);
  Result<PlaySnapshot, std::string> play_session_status(PlayRoute route);

 private:
  enum class CommandKind { start, stop };
  struct Command {
    PlayRoute route;
    CommandKind kind;
  };
  struct Session {
    std::string command_id;
    PlayRoute route = PlayRoute::desktop_play;
    std::string state = "starting";
    std::optional<std::string> issue;
    std::vector<AppFact> facts;
    std::vector<ProcessIdentity> processes_at_start;
    std::vector<ProcessIdentity> owned;
    std::set<std::string> launched;
    std::set<std::string> captured;
  };
  struct PlayState {
    std::optional<Session> session;
    std::map<PlayRoute, std::string> issues;
    std::map<std::string, Command, std::less<>> commands;
  };

  bool check_play_command(std::string_view command_id, PlayRoute route, CommandKind kind, bool& is_new);
  // The session when it still has `command_id`, `route` and `state`.
  Session* own_session(std::string_view command_id, PlayRoute route, std::string_view state);
  void record_owned_processes(Session& session, const std::vector<ProcessIdentity>& procs);
  void run_play_start(PlayRoute route, std::string command_id);
  void run_play_close(PlayRoute route, std::string command_id);
  void run_play_start_rounds(PlayRoute route, const std::string& command_id);
  void run_play_close_rounds(PlayRoute route, const std::string& command_id);
  // One round of the start worker for `component`: true to continue polling it.
  enum class Round { next_component, poll, end };
  Round start_round(PlayRoute route, const std::string& command_id, const std::string& component,
                    core::Clock::Monotonic deadline, bool& launched);

  std::shared_ptr<PlayRouteControl> control_;
  std::shared_ptr<const core::Clock> clock_;
  PlayWorkerStarter start_worker_;
  Waits waits_;
  core::NamedMutex mutex_{"play state"};
  PlayState state_;
};

std::shared_ptr<PlaySessionControl> new_play_session_control(std::shared_ptr<PlayRouteControl> control,
                                                             std::shared_ptr<const core::Clock> clock,
                                                             PlayWorkerStarter start_worker = {});

// Path texts compared as the Windows programs write them: every leading "\\?\" removed, "/" as
// "\", lower-cased (full Unicode mapping).
std::string normalize_process_path(const std::filesystem::path& path);
bool same_normalized_path(const std::filesystem::path& a, const std::filesystem::path& b);

std::vector<SoftwareFact> build_software_facts(const std::vector<AppFact>& facts,
                                               const std::vector<ProcessIdentity>& procs,
                                               const std::vector<ProcessIdentity>* owned);

}  // namespace telvo::project_manager
