// Tool hand-offs: the front end starts, stops and (for Steam tools) installs or reinstalls an
// outside tool, and the hand-off follows whether that took effect by watching the tool's
// processes, answering with the tool's state.
//
// `InstallerToolHandoff` serves the community tools installed by their own installers (start,
// stop, cancel; 60 s for a start to show a new process, 8 s for a close to take effect).
// `ExternalToolHandoff` serves the tools delivered by Steam (install, start, stop, cancel,
// reinstall; the same limits and 300 s for a reinstall's uninstall). Every call first takes the
// control's observation and the tool's process list, then under the state lock evaluates
// appearances, disappearances and time limits, then looks at the command: a command id already
// seen with the same command answers the current state, with another command it is refused
// ("invalid_command"); at most 256 ids are kept ("command_limit" beyond). Only a process that
// came up after the hand-off's own launch is tracked, and only a tracked process can be stopped.
// Time limits are noticed at the first call at or after them; nothing watches the clock between
// calls.
//
// One hand-off per tool for the life of the process; any thread. The controls' launch and close
// run while the state lock is held.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "orchestrator/environment/steam_apps.hpp"
#include "orchestrator/tool_snapshots.hpp"
#include "platform/process_table.hpp"

namespace telvo::orchestrator {

using platform::ProcessIdentity;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
MonotonicClock steady_monotonic_clock();

inline constexpr std::size_t kHandoffLedgerLimit = 256;

// The installed-tool detection as the installer-tool hand-off reads it.
struct InstalledToolObservation {
  std::optional<std::filesystem::path> location;
  std::optional<std::filesystem::path> executable;
  std::optional<std::string> version;
  std::string presence = "missing";  // installed, incomplete, missing
};

class InstallerToolControl {
 public:
  virtual ~InstallerToolControl() = default;
  virtual Result<InstalledToolObservation, std::string> observe_installed_tool() = 0;
  virtual Result<std::vector<ProcessIdentity>, std::string> list_tool_processes() = 0;
  virtual Result<void, std::string> launch_installed_tool(const std::filesystem::path& executable) = 0;
  virtual Result<void, std::string> close_app(const ProcessIdentity& process) = 0;
};

enum class SteamAppAction : std::uint8_t { install, run, uninstall };

class ExternalAppControl {
 public:
  virtual ~ExternalAppControl() = default;
  virtual SteamAppObservation observe_app() = 0;
  virtual Result<std::vector<ProcessIdentity>, std::string> find_app_process() = 0;
  virtual Result<void, std::string> start_app(SteamAppAction action) = 0;
  virtual Result<void, std::string> close_app(const ProcessIdentity& process) = 0;
};

enum class InstallerToolCommand : std::uint8_t { start, stop, cancel };
enum class ExternalToolCommand : std::uint8_t { install, start, stop, cancel, reinstall };

struct HandoffLimits {
  std::chrono::seconds start{60};
  std::chrono::seconds close{8};
  std::chrono::seconds reinstall{300};
};

// A kind of tool a hand-off serves: its control, observation, command and snapshot.
template <typename ControlT, typename ObservationT, typename CommandT, typename SnapshotT>
struct ToolKind {
  using Control = ControlT;
  using Observation = ObservationT;
  using Command = CommandT;
  using Snapshot = SnapshotT;
};
using InstallerToolKind =
    ToolKind<InstallerToolControl, InstalledToolObservation, InstallerToolCommand, InstallerToolSnapshot>;
using SteamToolKind = ToolKind<ExternalAppControl, SteamAppObservation, ExternalToolCommand, ToolSnapshot>;

// The hand-off of one tool; what the kinds do differently (observing, launching, Steam's install
// and reinstall) is kept to a table of the kind in the source file.
template <typename Kind>
class ToolHandoff {
 public:
  using Control = typename Kind::Control;
  using Observation = typename Kind::Observation;
  using Command = typename Kind::Command;
  using Snapshot = typename Kind::Snapshot;

  ToolHandoff(std::shared_ptr<Control> control, std::shared_ptr<const core::Clock> clock, MonotonicClock monotonic,
              std::string tool_id, HandoffLimits limits = {});

  Result<Snapshot, std::string> observe();
  Result<Snapshot, std::string> act(Command command, const std::string& command_id);

 private:
  enum class PendingKind : std::uint8_t { install_requested, starting, stopping, reinstall_requested };
  struct Pending {
    PendingKind kind = PendingKind::starting;
    std::vector<ProcessIdentity> baseline;
    std::optional<std::filesystem::path> expected;
    std::chrono::steady_clock::time_point requested_at;
  };

  // Observes the tool and evaluates; then, given a command, passes it through the ledger and
  // carries it out.
  Result<Snapshot, std::string> observe_then(std::optional<Command> command, const std::string& command_id);
  Snapshot evaluate(const Observation& o, const std::vector<ProcessIdentity>& p);
  // Carries out a command after the ledger let it through; false when S answers as it stands.
  bool carry_out(Command command, const Snapshot& s, const Observation& o, const std::vector<ProcessIdentity>& p);

  std::shared_ptr<Control> control_;
  std::shared_ptr<const core::Clock> clock_;
  MonotonicClock monotonic_;
  std::string tool_id_;
  HandoffLimits limits_;
  std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<Pending> pending_;
  std::optional<ProcessIdentity> tracked_;
  std::map<std::string, Command> ledger_;
  std::optional<std::string> issue_;
};

extern template class ToolHandoff<InstallerToolKind>;
extern template class ToolHandoff<SteamToolKind>;

class InstallerToolHandoff : public ToolHandoff<InstallerToolKind> {
 public:
  using ToolHandoff::ToolHandoff;
  Result<InstallerToolSnapshot, std::string> observe_installer_tool() { return observe(); }
  Result<InstallerToolSnapshot, std::string> act_installer_tool(InstallerToolCommand command,
                                                                const std::string& command_id) {
    return act(command, command_id);
  }
};

class ExternalToolHandoff : public ToolHandoff<SteamToolKind> {
 public:
  using ToolHandoff::ToolHandoff;
  Result<ToolSnapshot, std::string> observe_external_tool() { return observe(); }
  Result<ToolSnapshot, std::string> act_external_tool(ExternalToolCommand command, const std::string& command_id) {
    return act(command, command_id);
  }
};

}  // namespace telvo::orchestrator
