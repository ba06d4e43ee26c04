#include "orchestrator/environment/tool_handoff.hpp"

#include <algorithm>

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

}  // namespace

MonotonicClock steady_monotonic_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

InstallerToolHandoff::InstallerToolHandoff(std::shared_ptr<InstallerToolControl> control,
                                           std::shared_ptr<const core::Clock> clock, MonotonicClock monotonic,
                                           std::string tool_id, HandoffLimits limits)
    : control_(std::move(control)),
      clock_(std::move(clock)),
      monotonic_(std::move(monotonic)),
      tool_id_(std::move(tool_id)),
      limits_(limits) {}

InstallerToolSnapshot InstallerToolHandoff::evaluate(const InstalledToolObservation& o, const Procs& p) {
  if (tracked_ && !contains(p, *tracked_)) {
    tracked_.reset();
    issue_.reset();
  }
  if (pending_) {
    const auto waited = monotonic_() - pending_->requested_at;
    if (pending_->kind == Kind::starting) {
      if (auto match = first_match(p, pending_->expected)) {
        tracked_ = contains(pending_->baseline, *match) ? std::nullopt : std::optional<ProcessIdentity>(*match);
        pending_.reset();
        issue_.reset();
      } else if (waited >= limits_.start) {
        pending_.reset();
        issue_ = "start_timeout";
      }
    } else if (!tracked_) {
      pending_.reset();
      issue_.reset();
    } else if (waited >= limits_.close) {
      pending_.reset();
      issue_ = "close_timeout";
    }
  }
  InstallerToolSnapshot s;
  s.tool_id = tool_id_;
  s.presence = o.presence;
  if (o.location) s.location = platform::path_text(*o.location);
  s.version = o.version;
  s.running = first_match(p, o.executable).has_value() || tracked_.has_value();
  s.can_stop = tracked_.has_value();
  s.activity = !pending_ ? "idle" : pending_->kind == Kind::starting ? "starting" : "stopping";
  s.issue = issue_;
  s.captured_at = clock_->now_timestamp();
  return s;
}

Result<InstallerToolSnapshot, std::string> InstallerToolHandoff::observe_installer_tool() {
  auto o = control_->observe_installed_tool();
  if (!o) return unexpected(o.error());
  auto p = control_->list_tool_processes();
  if (!p) return unexpected(p.error());
  std::lock_guard lock(mutex_);
  if (poisoned_) return unexpected(std::string("unavailable"));
  return evaluate(*o, *p);
}

Result<InstallerToolSnapshot, std::string> InstallerToolHandoff::act_installer_tool(InstallerToolCommand command,
                                                                                    const std::string& command_id) {
  auto o = control_->observe_installed_tool();
  if (!o) return unexpected(o.error());
  auto p = control_->list_tool_processes();
  if (!p) return unexpected(p.error());
  std::lock_guard lock(mutex_);
  if (poisoned_) return unexpected(std::string("unavailable"));
  try {
    InstallerToolSnapshot s = evaluate(*o, *p);
    if (auto ledger = check_ledger(ledger_, command_id, command)) {
      if (ledger->empty()) return s;
      return unexpected(*ledger);
    }
    switch (command) {
      case InstallerToolCommand::start:
        if (pending_) return s;
        issue_.reset();
        if (o->presence == "installed" && o->executable) {
          if (!control_->launch_installed_tool(*o->executable)) {
            issue_ = "handoff_failed";
          } else if (!s.running) {
            pending_ = Pending{Kind::starting, *p, o->executable, monotonic_()};
          }
        } else {
          issue_ = "not_installed";
        }
        break;
      case InstallerToolCommand::stop:
        if (pending_ && pending_->kind == Kind::stopping) return s;
        issue_.reset();
        if (tracked_) {
          if (!control_->close_app(*tracked_)) issue_ = "close_failed";
          else pending_ = Pending{Kind::stopping, {}, std::nullopt, monotonic_()};
        }
        break;
      case InstallerToolCommand::cancel:
        issue_.reset();
        if (pending_ && pending_->kind == Kind::starting) pending_.reset();
        break;
    }
    return evaluate(*o, *p);
  } catch (...) {
    poisoned_ = true;  // a failed holder leaves the state unusable
    return unexpected(std::string("unavailable"));
  }
}

ExternalToolHandoff::ExternalToolHandoff(std::shared_ptr<ExternalAppControl> control,
                                         std::shared_ptr<const core::Clock> clock, MonotonicClock monotonic,
                                         std::string tool_id, HandoffLimits limits)
    : control_(std::move(control)),
      clock_(std::move(clock)),
      monotonic_(std::move(monotonic)),
      tool_id_(std::move(tool_id)),
      limits_(limits) {}

ToolSnapshot ExternalToolHandoff::evaluate(const SteamAppObservation& o, const Procs& p) {
  if (tracked_ && !contains(p, *tracked_)) {
    tracked_.reset();
    issue_.reset();
  }
  if (pending_ && pending_->kind == Kind::reinstall_requested) {
    if (o.state == "missing" || o.state == "incomplete") {
      if (!control_->start_app(SteamAppAction::install)) {
        pending_.reset();
        issue_ = "handoff_failed";
      } else {
        pending_ = Pending{Kind::install_requested, p, std::nullopt, monotonic_()};
      }
    } else if (monotonic_() - pending_->requested_at >= limits_.reinstall) {
      pending_.reset();
      issue_ = "reinstall_timeout";
    }
  }
  if (pending_) {
    const auto waited = monotonic_() - pending_->requested_at;
    switch (pending_->kind) {
      case Kind::install_requested:
        if (o.state == "installed") {
          pending_.reset();
          issue_.reset();
        }
        break;
      case Kind::starting:
        if (auto match = first_match(p, pending_->expected)) {
          tracked_ = contains(pending_->baseline, *match) ? std::nullopt : std::optional<ProcessIdentity>(*match);
          pending_.reset();
          issue_.reset();
        } else if (waited >= limits_.start) {
          pending_.reset();
          issue_ = "start_timeout";
        }
        break;
      case Kind::stopping:
        if (!tracked_) {
          pending_.reset();
          issue_.reset();
        } else if (waited >= limits_.close) {
          pending_.reset();
          issue_ = "close_timeout";
        }
        break;
      case Kind::reinstall_requested: break;
    }
  }
  ToolSnapshot s;
  s.tool_id = tool_id_;
  s.presence = o.state;
  s.steam_ready = o.client_present;
  s.build_id = o.build_id;
  s.running = first_match(p, o.executable_path).has_value() || tracked_.has_value();
  s.can_stop = tracked_.has_value();
  if (!pending_) {
    s.activity = "idle";
  } else {
    switch (pending_->kind) {
      case Kind::install_requested: s.activity = "install_requested"; break;
      case Kind::starting: s.activity = "starting"; break;
      case Kind::stopping: s.activity = "stopping"; break;
      case Kind::reinstall_requested: s.activity = "reinstall_requested"; break;
    }
  }
  s.issue = issue_;
  s.captured_at = clock_->now_timestamp();
  return s;
}

Result<ToolSnapshot, std::string> ExternalToolHandoff::observe_external_tool() {
  SteamAppObservation o = control_->observe_app();
  auto p = control_->find_app_process();
  if (!p) return unexpected(p.error());
  std::lock_guard lock(mutex_);
  if (poisoned_) return unexpected(std::string("unavailable"));
  try {
    return evaluate(o, *p);
  } catch (...) {
    poisoned_ = true;
    return unexpected(std::string("unavailable"));
  }
}

Result<ToolSnapshot, std::string> ExternalToolHandoff::act_external_tool(ExternalToolCommand command,
                                                                        const std::string& command_id) {
  SteamAppObservation o = control_->observe_app();
  auto p = control_->find_app_process();
  if (!p) return unexpected(p.error());
  std::lock_guard lock(mutex_);
  if (poisoned_) return unexpected(std::string("unavailable"));
  try {
    ToolSnapshot s = evaluate(o, *p);
    if (auto ledger = check_ledger(ledger_, command_id, command)) {
      if (ledger->empty()) return s;
      return unexpected(*ledger);
    }
    const bool installed = o.state == "installed";
    switch (command) {
      case ExternalToolCommand::install:
        if (pending_) return s;
        issue_.reset();
        if (!o.client_present) {
          issue_ = "steam_missing";
        } else if (!installed) {
          if (!control_->start_app(SteamAppAction::install)) issue_ = "handoff_failed";
          else pending_ = Pending{Kind::install_requested, *p, o.executable_path, monotonic_()};
        }
        break;
      case ExternalToolCommand::start:
        if (pending_) return s;
        issue_.reset();
        if (!o.client_present) {
          issue_ = "steam_missing";
        } else if (!installed) {
          issue_ = "not_installed";
        } else if (!control_->start_app(SteamAppAction::run)) {
          issue_ = "handoff_failed";
        } else if (!s.running) {
          pending_ = Pending{Kind::starting, *p, o.executable_path, monotonic_()};
        }
        break;
      case ExternalToolCommand::stop:
        if (pending_ && pending_->kind == Kind::stopping) return s;
        issue_.reset();
        if (tracked_) {
          if (!control_->close_app(*tracked_)) issue_ = "close_failed";
          else pending_ = Pending{Kind::stopping, {}, std::nullopt, monotonic_()};
        }
        break;
      case ExternalToolCommand::cancel:
        issue_.reset();
        if (pending_ && pending_->kind != Kind::stopping) pending_.reset();
        break;
      case ExternalToolCommand::reinstall:
        if (pending_) return s;
        issue_.reset();
        if (!o.client_present) {
          issue_ = "steam_missing";
        } else if (s.running) {
          issue_ = "close_first";
        } else if (installed) {
          if (!control_->start_app(SteamAppAction::uninstall)) issue_ = "handoff_failed";
          else pending_ = Pending{Kind::reinstall_requested, *p, std::nullopt, monotonic_()};
        } else {
          if (!control_->start_app(SteamAppAction::install)) issue_ = "handoff_failed";
          else pending_ = Pending{Kind::install_requested, *p, std::nullopt, monotonic_()};
        }
        break;
    }
    return evaluate(o, *p);
  } catch (...) {
    poisoned_ = true;
    return unexpected(std::string("unavailable"));
  }
}

}  // namespace telvo::orchestrator
