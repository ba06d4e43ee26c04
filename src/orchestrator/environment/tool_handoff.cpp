#include "orchestrator/environment/tool_handoff.hpp"

#include <algorithm>
#include <type_traits>

#include "core/utf16.hpp"
#include "orchestrator/tool_descriptors.hpp"

namespace telvo::orchestrator {
namespace {

using Procs = std::vector<ProcessIdentity>;

bool contains(const Procs& list, const ProcessIdentity& process) {
  return std::any_of(list.begin(), list.end(), [&](const ProcessIdentity& p) { return platform::same_process(p, process); });
}

// The first process whose image path is the executable.
std::optional<ProcessIdentity> first_match(const Procs& list, const std::optional<std::filesystem::path>& executable) {
  if (!executable) return std::nullopt;
  for (const auto& p : list)
    if (same_windows_path(core::path_from_utf8(p.image_path), *executable)) return p;
  return std::nullopt;
}

// The command ledger: none to go on with the command, "" to answer the current state, else the
// failure text.
template <typename Command>
std::optional<std::string> check_ledger(std::map<std::string, Command>& ledger, const std::string& id, Command command) {
  if (auto it = ledger.find(id); it != ledger.end())
    return it->second == command ? std::optional<std::string>("") : std::optional<std::string>("invalid_command");
  if (ledger.size() >= kHandoffLedgerLimit) return std::string("command_limit");
  ledger.emplace(id, command);
  return std::nullopt;
}

// What each kind of tool does its own way, one overload per kind. Steam tools also install and
// reinstall through Steam, and answer "steam_missing" without the Steam client.
template <typename Kind>
constexpr bool kSteamTool = std::is_same_v<Kind, SteamToolKind>;

Result<InstalledToolObservation, std::string> observe_tool(InstallerToolControl& c) { return c.observe_installed_tool(); }
Result<SteamAppObservation, std::string> observe_tool(ExternalAppControl& c) { return c.observe_app(); }

Result<Procs, std::string> tool_processes(InstallerToolControl& c) { return c.list_tool_processes(); }
Result<Procs, std::string> tool_processes(ExternalAppControl& c) { return c.find_app_process(); }

const std::string& presence_of(const InstalledToolObservation& o) { return o.presence; }
const std::string& presence_of(const SteamAppObservation& o) { return o.state; }

const std::optional<std::filesystem::path>& executable_of(const InstalledToolObservation& o) { return o.executable; }
const std::optional<std::filesystem::path>& executable_of(const SteamAppObservation& o) { return o.executable_path; }

// The snapshot's fields that come from the observation beyond the presence.
void describe(InstallerToolSnapshot& s, const InstalledToolObservation& o) {
  if (o.location) s.location = platform::path_text(*o.location);
  s.version = o.version;
}
void describe(ToolSnapshot& s, const SteamAppObservation& o) {
  s.steam_ready = o.client_present;
  s.build_id = o.build_id;
}

// Why a start cannot be handed over, or none.
std::optional<std::string> start_refusal(const InstalledToolObservation& o) {
  if (o.presence == "installed" && o.executable) return std::nullopt;
  return "not_installed";
}
std::optional<std::string> start_refusal(const SteamAppObservation& o) {
  if (!o.client_present) return "steam_missing";
  if (o.state != "installed") return "not_installed";
  return std::nullopt;
}

Result<void, std::string> launch(InstallerToolControl& c, const InstalledToolObservation& o) {
  return c.launch_installed_tool(*o.executable);
}
Result<void, std::string> launch(ExternalAppControl& c, const SteamAppObservation&) {
  return c.start_app(SteamAppAction::run);
}

enum class HandoffAction : std::uint8_t { install, start, stop, cancel, reinstall };

HandoffAction handoff_action(InstallerToolCommand command) {
  switch (command) {
    case InstallerToolCommand::start: return HandoffAction::start;
    case InstallerToolCommand::stop: return HandoffAction::stop;
    case InstallerToolCommand::cancel: return HandoffAction::cancel;
  }
  return HandoffAction::cancel;
}

HandoffAction handoff_action(ExternalToolCommand command) {
  switch (command) {
    case ExternalToolCommand::install: return HandoffAction::install;
    case ExternalToolCommand::start: return HandoffAction::start;
    case ExternalToolCommand::stop: return HandoffAction::stop;
    case ExternalToolCommand::cancel: return HandoffAction::cancel;
    case ExternalToolCommand::reinstall: return HandoffAction::reinstall;
  }
  return HandoffAction::cancel;
}

}  // namespace

MonotonicClock steady_monotonic_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

template <typename Kind>
ToolHandoff<Kind>::ToolHandoff(std::shared_ptr<Control> control, std::shared_ptr<const core::Clock> clock,
                               MonotonicClock monotonic, std::string tool_id, HandoffLimits limits)
    : control_(std::move(control)),
      clock_(std::move(clock)),
      monotonic_(std::move(monotonic)),
      tool_id_(std::move(tool_id)),
      limits_(limits) {}

template <typename Kind>
typename Kind::Snapshot ToolHandoff<Kind>::evaluate(const Observation& o, const Procs& p) {
  if (tracked_ && !contains(p, *tracked_)) {
    tracked_.reset();
    issue_.reset();
  }
  if constexpr (kSteamTool<Kind>) {
    // A reinstall waits for the uninstall to show, then asks for the install.
    if (pending_ && pending_->kind == PendingKind::reinstall_requested) {
      if (o.state == "missing" || o.state == "incomplete") {
        if (!control_->start_app(SteamAppAction::install)) {
          pending_.reset();
          issue_ = "handoff_failed";
        } else {
          pending_ = Pending{PendingKind::install_requested, p, std::nullopt, monotonic_()};
        }
      } else if (monotonic_() - pending_->requested_at >= limits_.reinstall) {
        pending_.reset();
        issue_ = "reinstall_timeout";
      }
    }
  }
  if (pending_) {
    const auto waited = monotonic_() - pending_->requested_at;
    // A request ends clear once it took effect, or with its time-out issue once too late.
    const auto settle = [&](bool done, bool late, const char* timeout_issue) {
      if (done) {
        pending_.reset();
        issue_.reset();
      } else if (late) {
        pending_.reset();
        issue_ = timeout_issue;
      }
    };
    switch (pending_->kind) {
      case PendingKind::install_requested: settle(presence_of(o) == "installed", false, ""); break;
      case PendingKind::starting: {
        const std::optional<ProcessIdentity> match = first_match(p, pending_->expected);
        if (match) tracked_ = contains(pending_->baseline, *match) ? std::nullopt : match;
        settle(match.has_value(), waited >= limits_.start, "start_timeout");
        break;
      }
      case PendingKind::stopping: settle(!tracked_, waited >= limits_.close, "close_timeout"); break;
      case PendingKind::reinstall_requested: break;
    }
  }
  Snapshot s;
  s.tool_id = tool_id_;
  s.presence = presence_of(o);
  describe(s, o);
  s.running = first_match(p, executable_of(o)).has_value() || tracked_.has_value();
  s.can_stop = tracked_.has_value();
  if (!pending_) {
    s.activity = "idle";
  } else {
    switch (pending_->kind) {
      case PendingKind::install_requested: s.activity = "install_requested"; break;
      case PendingKind::starting: s.activity = "starting"; break;
      case PendingKind::stopping: s.activity = "stopping"; break;
      case PendingKind::reinstall_requested: s.activity = "reinstall_requested"; break;
    }
  }
  s.issue = issue_;
  s.captured_at = clock_->now_timestamp();
  return s;
}

template <typename Kind>
bool ToolHandoff<Kind>::carry_out(Command command, const Snapshot& s, const Observation& o, const Procs& p) {
  const HandoffAction action = handoff_action(command);
  // Any pending request turns a new request away; a stop is turned away only by a pending stop.
  if (pending_ && (action == HandoffAction::stop ? pending_->kind == PendingKind::stopping
                                                 : action != HandoffAction::cancel)) {
    return false;
  }
  issue_.reset();
  const auto follow = [&](PendingKind kind, Procs baseline, std::optional<std::filesystem::path> expected) {
    pending_ = Pending{kind, std::move(baseline), std::move(expected), monotonic_()};
  };
  switch (action) {
    case HandoffAction::install:
      if constexpr (kSteamTool<Kind>) {
        if (!o.client_present) issue_ = "steam_missing";
        else if (o.state == "installed") break;
        else if (!control_->start_app(SteamAppAction::install)) issue_ = "handoff_failed";
        else follow(PendingKind::install_requested, p, o.executable_path);
      }
      break;
    case HandoffAction::start:
      if (auto refusal = start_refusal(o)) issue_ = std::move(refusal);
      else if (!launch(*control_, o)) issue_ = "handoff_failed";
      else if (!s.running) follow(PendingKind::starting, p, executable_of(o));
      break;
    case HandoffAction::stop:
      if (!tracked_) break;
      if (!control_->close_app(*tracked_)) issue_ = "close_failed";
      else follow(PendingKind::stopping, {}, std::nullopt);
      break;
    case HandoffAction::cancel:
      if (pending_ && pending_->kind != PendingKind::stopping) pending_.reset();
      break;
    case HandoffAction::reinstall:
      if constexpr (kSteamTool<Kind>) {
        // An installed tool is uninstalled first (evaluate asks for the install when that shows).
        const bool installed = o.state == "installed";
        if (!o.client_present) issue_ = "steam_missing";
        else if (s.running) issue_ = "close_first";
        else if (!control_->start_app(installed ? SteamAppAction::uninstall : SteamAppAction::install))
          issue_ = "handoff_failed";
        else follow(installed ? PendingKind::reinstall_requested : PendingKind::install_requested, p, std::nullopt);
      }
      break;
  }
  return true;
}

template <typename Kind>
Result<typename Kind::Snapshot, std::string> ToolHandoff<Kind>::observe() {
  return observe_then(std::nullopt, {});
}

template <typename Kind>
Result<typename Kind::Snapshot, std::string> ToolHandoff<Kind>::act(Command command, const std::string& command_id) {
  return observe_then(command, command_id);
}

template <typename Kind>
Result<typename Kind::Snapshot, std::string> ToolHandoff<Kind>::observe_then(std::optional<Command> command,
                                                                             const std::string& command_id) {
  auto o = observe_tool(*control_);
  if (!o) return unexpected(o.error());
  auto p = tool_processes(*control_);
  if (!p) return unexpected(p.error());
  std::lock_guard lock(mutex_);
  if (poisoned_) return unexpected(std::string("unavailable"));
  try {
    Snapshot s = evaluate(*o, *p);
    if (!command) return s;
    if (auto ledger = check_ledger(ledger_, command_id, *command)) {
      if (ledger->empty()) return s;
      return unexpected(*ledger);
    }
    if (!carry_out(*command, s, *o, *p)) return s;
    return evaluate(*o, *p);
  } catch (...) {
    poisoned_ = true;  // a failed holder leaves the state unusable
    return unexpected(std::string("unavailable"));
  }
}

template class ToolHandoff<InstallerToolKind>;
template class ToolHandoff<SteamToolKind>;

}  // namespace telvo::orchestrator
