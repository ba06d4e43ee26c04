#include "project_manager/play/play_session_control.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/unicode_case.hpp"
#include "core/utf16.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::project_manager {
namespace {

constexpr std::string_view kUnavailable = "unavailable";
constexpr std::string_view kInvalidCommand = "invalid_command";

bool command_char_ok(char c) { return core::is_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_'; }

bool contains_process(const std::vector<ProcessIdentity>& procs, const ProcessIdentity& process) {
  return std::any_of(procs.begin(), procs.end(),
                     [&](const ProcessIdentity& p) { return platform::same_process(p, process); });
}

bool some_process_at(const std::vector<ProcessIdentity>& procs, const std::optional<std::filesystem::path>& path) {
  if (!path) return false;
  return std::any_of(procs.begin(), procs.end(),
                     [&](const ProcessIdentity& p) { return same_normalized_path(core::path_from_utf8(p.image_path), *path); });
}

const AppFact* fact_of(const std::vector<AppFact>& facts, std::string_view component) {
  auto it = std::find_if(facts.begin(), facts.end(), [&](const AppFact& f) { return f.component == component; });
  return it != facts.end() ? &*it : nullptr;
}

// The program and arguments that start `component` on `route`: the games through the Steam client.
std::optional<LaunchSpec> launch_spec(PlayRoute route, std::string_view component, const std::vector<AppFact>& facts) {
  const AppFact* steam = fact_of(facts, "steam");
  const AppFact* own = fact_of(facts, component);
  if (component == "vrchat" || component == "steamvr") {
    if (!steam || !steam->path) return std::nullopt;
    if (component == "steamvr") return LaunchSpec{*steam->path, {"-applaunch", "250820"}};
    if (route == PlayRoute::desktop_play) return LaunchSpec{*steam->path, {"-applaunch", "438100", "--no-vr"}};
    return LaunchSpec{*steam->path, {"-applaunch", "438100"}};
  }
  if (!own || !own->path) return std::nullopt;
  return LaunchSpec{*own->path, {}};
}

// Runs `on_abnormal` when a worker leaves other than through its own ends (an exception), so that
// no session stays in "starting" or "stopping" with no worker behind it.
class WorkerExit {
 public:
  explicit WorkerExit(std::function<void()> on_abnormal) : on_abnormal_(std::move(on_abnormal)) {}
  WorkerExit(const WorkerExit&) = delete;
  WorkerExit& operator=(const WorkerExit&) = delete;
  ~WorkerExit() {
    if (!normal_) on_abnormal_();
  }
  void ended_normally() { normal_ = true; }

 private:
  std::function<void()> on_abnormal_;
  bool normal_ = false;
};

}  // namespace

std::vector<std::string_view> play_route_components(PlayRoute route) {
  if (route == PlayRoute::pico_pcvr) return {"steam", "pico_runtime", "steamvr", "vrchat"};
  return {"steam", "vrchat"};
}

std::string normalize_process_path(const std::filesystem::path& path) {
  std::string text = core::path_utf8_lossy(path);
  while (text.starts_with("\\\\?\\")) text.erase(0, 4);
  std::replace(text.begin(), text.end(), '/', '\\');
  return core::to_full_lower_case(text);
}

bool same_normalized_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return normalize_process_path(a) == normalize_process_path(b);
}

std::vector<SoftwareFact> build_software_facts(const std::vector<AppFact>& facts,
                                               const std::vector<ProcessIdentity>& procs,
                                               const std::vector<ProcessIdentity>* owned) {
  std::vector<SoftwareFact> out;
  for (const AppFact& fact : facts) {
    SoftwareFact software{fact.component, fact.presence, false, false};
    software.running = some_process_at(procs, fact.path);
    if (owned && fact.path) {
      software.owned = std::any_of(owned->begin(), owned->end(), [&](const ProcessIdentity& p) {
        return contains_process(procs, p) && same_normalized_path(core::path_from_utf8(p.image_path), *fact.path);
      });
    }
    out.push_back(std::move(software));
  }
  return out;
}

PlaySessionControl::PlaySessionControl(std::shared_ptr<PlayRouteControl> control,
                                       std::shared_ptr<const core::Clock> clock, PlayWorkerStarter start_worker,
                                       Waits waits)
    : control_(std::move(control)), clock_(std::move(clock)), start_worker_(std::move(start_worker)), waits_(waits) {}

std::shared_ptr<PlaySessionControl> new_play_session_control(std::shared_ptr<PlayRouteControl> control,
                                                             std::shared_ptr<const core::Clock> clock,
                                                             PlayWorkerStarter start_worker) {
  if (!start_worker) start_worker = orchestrator::start_detached_thread;
  return std::make_shared<PlaySessionControl>(std::move(control), std::move(clock), std::move(start_worker),
                                              PlaySessionControl::Waits{});
}

bool PlaySessionControl::check_play_command(std::string_view command_id, PlayRoute route, CommandKind kind,
                                            bool& is_new) {
  auto known = state_.commands.find(command_id);
  if (known != state_.commands.end()) {
    is_new = false;
    return known->second.route == route && known->second.kind == kind;
  }
  if (command_id.empty() || command_id.size() > 128) return false;
  if (!std::all_of(command_id.begin(), command_id.end(), command_char_ok)) return false;
  if (state_.commands.size() >= kPlayCommandLimit) return false;
  state_.commands.emplace(std::string(command_id), Command{route, kind});
  is_new = true;
  return true;
}

PlaySessionControl::Session* PlaySessionControl::own_session(std::string_view command_id, PlayRoute route,
                                                             std::string_view state) {
  Session* s = state_.session ? &*state_.session : nullptr;
  if (!s || s->command_id != command_id || s->route != route || s->state != state) return nullptr;
  return s;
}

void PlaySessionControl::record_owned_processes(Session& session, const std::vector<ProcessIdentity>& procs) {
  if (procs.empty()) return;
  for (const AppFact& fact : session.facts) {
    if (!session.launched.contains(fact.component) || session.captured.contains(fact.component) || !fact.path) continue;
    for (const ProcessIdentity& p : procs) {
      if (contains_process(session.processes_at_start, p) || !same_normalized_path(core::path_from_utf8(p.image_path), *fact.path)) continue;
      session.owned.push_back(p);
      session.captured.insert(fact.component);
      break;
    }
  }
}

Result<PlaySnapshot, std::string> PlaySessionControl::play_session_status(PlayRoute route) {
  const std::vector<AppFact> facts = control_->observe_app(route);
  auto procs = control_->find_app_process(route);
  if (!procs) return unexpected(std::move(procs).error());

  auto guard = mutex_.lock();
  if (!guard) return unexpected(std::string(kUnavailable));
  Session* session = state_.session && state_.session->route == route ? &*state_.session : nullptr;
  if (session && session->state == "running") {
    const bool unverified =
        std::any_of(facts.begin(), facts.end(), [](const AppFact& f) { return f.presence != "verified"; });
    if (unverified) {
      session->state = "attention";
      session->issue = "not_installed";
    } else {
      for (const AppFact& fact : session->facts) {
        if (procs->empty() || !fact.path || !some_process_at(*procs, fact.path)) {
          session->state = "finished";
          session->issue.reset();
          break;
        }
      }
    }
  }
  if (session && session->state == "finished") {
    const bool owned_runs = std::any_of(session->owned.begin(), session->owned.end(),
                                        [&](const ProcessIdentity& p) { return contains_process(*procs, p); });
    if (!owned_runs) {
      state_.session.reset();
      state_.issues.erase(route);
      session = nullptr;
    }
  }

  PlaySnapshot snapshot;
  snapshot.route = route;
  snapshot.software = build_software_facts(facts, *procs, session ? &session->owned : nullptr);
  if (session) {
    snapshot.state = session->state;
    snapshot.issue = session->issue;
    snapshot.can_stop = true;
  } else {
    auto entry = state_.issues.find(route);
    if (entry != state_.issues.end()) {
      const bool all_verified = std::all_of(snapshot.software.begin(), snapshot.software.end(),
                                            [](const SoftwareFact& s) { return s.presence == "verified"; });
      const bool resolved = (entry->second == "not_installed" && all_verified) ||
                            (entry->second == "other_route_active" && !state_.session);
      if (!resolved) {
        snapshot.state = "attention";
        snapshot.issue = entry->second;
      }
    }
  }
  snapshot.captured_at = clock_->now_timestamp();
  return snapshot;
}

Result<PlaySnapshot, std::string> PlaySessionControl::start_play_session(PlayRoute route, std::string_view command_id) {
  const std::vector<AppFact> facts = control_->observe_app(route);
  auto procs = control_->find_app_process(route);
  if (!procs) return unexpected(std::move(procs).error());
  {
    auto guard = mutex_.lock();
    if (!guard) return unexpected(std::string(kUnavailable));
    bool is_new = false;
    if (!check_play_command(command_id, route, CommandKind::start, is_new)) {
      return unexpected(std::string(kInvalidCommand));
    }
    if (state_.session) {
      if (state_.session->route != route) state_.issues[route] = "other_route_active";
    } else if (is_new) {
      const std::vector<std::string_view> required = play_route_components(route);
      bool ready = facts.size() == required.size();
      for (std::string_view component : required) {
        const AppFact* fact = fact_of(facts, component);
        if (!fact || fact->presence != "verified" || !fact->path) ready = false;
      }
      if (!ready) {
        state_.issues[route] = "not_installed";
      } else {
        state_.issues.erase(route);
        state_.session = Session{std::string(command_id), route, "starting", std::nullopt, facts, *procs, {}, {}, {}};
        auto self = shared_from_this();
        const std::string id(command_id);
        if (!start_worker_([self, route, id] { self->run_play_start(route, id); })) {
          // No worker: the session would never leave "starting".
          state_.session.reset();
          state_.issues[route] = "start_failed";
        }
      }
    }
  }
  return play_session_status(route);
}

Result<PlaySnapshot, std::string> PlaySessionControl::stop_play_session(PlayRoute route, std::string_view command_id) {
  {
    auto guard = mutex_.lock();
    if (!guard) return unexpected(std::string(kUnavailable));
    bool is_new = false;
    if (!check_play_command(command_id, route, CommandKind::stop, is_new)) {
      return unexpected(std::string(kInvalidCommand));
    }
    Session* session = state_.session ? &*state_.session : nullptr;
    if (is_new && session && session->route == route && session->state != "stopping") {
      session->state = "stopping";
      session->issue.reset();
      auto self = shared_from_this();
      const std::string id = session->command_id;
      if (!start_worker_([self, route, id] { self->run_play_close(route, id); })) {
        state_.session.reset();
        state_.issues[route] = "close_failed";
      }
    }
  }
  return play_session_status(route);
}

PlaySessionControl::Round PlaySessionControl::start_round(PlayRoute route, const std::string& command_id,
                                                          const std::string& component,
                                                          core::Clock::Monotonic deadline, bool& launched) {
  auto guard = mutex_.lock();
  if (!guard) return Round::end;
  Session* session = own_session(command_id, route, "starting");
  if (!session) return Round::end;
  auto attention = [&](const char* issue) {
    session->state = "attention";
    session->issue = issue;
    return Round::end;
  };
  auto procs = control_->find_app_process(route);
  if (!procs) return attention("start_failed");
  record_owned_processes(*session, *procs);
  const AppFact* fact = fact_of(session->facts, component);
  if (fact && some_process_at(*procs, fact->path)) return Round::next_component;
  if (!launched) {
    const std::vector<AppFact> fresh = control_->observe_app(route);
    const AppFact* now = fact_of(fresh, component);
    if (!fact || !fact->path || !now || now->presence != "verified" || !now->path ||
        !same_normalized_path(*now->path, *fact->path)) {
      return attention("start_failed");
    }
    session->launched.insert(component);
    const std::optional<LaunchSpec> spec = launch_spec(route, component, session->facts);
    if (!spec || !control_->start_app(*spec)) return attention("start_failed");
  }
  if (clock_->monotonic_now() >= deadline) return attention("start_timeout");
  return Round::poll;
}

void PlaySessionControl::run_play_start(PlayRoute route, std::string command_id) {
  WorkerExit exit([&] {
    auto guard = mutex_.lock();
    if (!guard) return;
    if (Session* session = own_session(command_id, route, "starting")) {
      session->state = "attention";
      session->issue = "start_failed";
    }
  });
  run_play_start_rounds(route, command_id);
  exit.ended_normally();
}

void PlaySessionControl::run_play_start_rounds(PlayRoute route, const std::string& command_id) {
  for (std::string_view name : play_route_components(route)) {
    const std::string component(name);
    const core::Clock::Monotonic deadline = clock_->monotonic_now() + waits_.start;
    bool launched = false;
    for (;;) {
      const Round round = start_round(route, command_id, component, deadline, launched);
      if (round == Round::end) return;
      if (round == Round::next_component) break;
      clock_->sleep_for(waits_.poll);
      launched = true;
    }
  }
  auto guard = mutex_.lock();
  if (!guard) return;
  if (Session* session = own_session(command_id, route, "starting")) session->state = "running";
}

void PlaySessionControl::run_play_close(PlayRoute route, std::string command_id) {
  WorkerExit exit([&] {
    auto guard = mutex_.lock();
    if (!guard || !own_session(command_id, route, "stopping")) return;
    state_.session.reset();
    state_.issues[route] = "close_failed";
  });
  run_play_close_rounds(route, command_id);
  exit.ended_normally();
}

void PlaySessionControl::run_play_close_rounds(PlayRoute route, const std::string& command_id) {
  const core::Clock::Monotonic deadline = clock_->monotonic_now() + waits_.close;
  std::vector<ProcessIdentity> requested;
  bool close_failed = false;
  std::optional<std::string> outcome;
  for (;;) {
    auto procs = control_->find_app_process(route);
    if (!procs) {
      outcome = "close_failed";
      break;
    }
    bool finish = false;
    {
      auto guard = mutex_.lock();
      if (!guard) return;
      Session* session = own_session(command_id, route, "stopping");
      if (!session) return;
      record_owned_processes(*session, *procs);
      for (auto it = session->owned.rbegin(); it != session->owned.rend(); ++it) {
        if (!contains_process(*procs, *it) || contains_process(requested, *it)) continue;
        if (!control_->close_app(*it)) close_failed = true;
        requested.push_back(*it);
      }
      const bool uncaptured = std::any_of(session->launched.begin(), session->launched.end(),
                                          [&](const std::string& c) { return !session->captured.contains(c); });
      const bool still_running = std::any_of(session->owned.begin(), session->owned.end(),
                                             [&](const ProcessIdentity& p) { return contains_process(*procs, p); });
      if (!uncaptured && !still_running) {
        finish = true;
      } else if (clock_->monotonic_now() >= deadline) {
        outcome = still_running ? (close_failed ? "close_failed" : "close_timeout") : "close_pending";
        finish = true;
      }
    }
    if (finish) break;
    clock_->sleep_for(waits_.poll);
  }
  auto guard = mutex_.lock();
  if (!guard) return;
  if (!own_session(command_id, route, "stopping")) return;
  state_.session.reset();
  if (outcome) {
    state_.issues[route] = *outcome;
  } else {
    state_.issues.erase(route);
  }
}

}  // namespace telvo::project_manager
