#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>

#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "project_manager/play/play_session_control.hpp"
#include "support/fake_clock.hpp"

namespace telvo::project_manager {
namespace {

const std::filesystem::path kSteam = "C:\\Steam\\steam.exe";
const std::filesystem::path kVrchat = "C:\\Steam\\steamapps\\common\\VRChat\\VRChat.exe";
const std::filesystem::path kSteamVr = "C:\\Steam\\steamapps\\common\\SteamVR\\bin\\win64\\vrmonitor.exe";
const std::filesystem::path kPico = "C:\\PICO\\PICO Connect.exe";

// A scripted machine: installed programs per route, the running processes, and programs that
// appear when started (or not) and end when asked to close (or not).
class FakePlayRouteControl final : public PlayRouteControl {
 public:
  std::map<std::string, AppFact> installed = {
      {"steam", {kSteam, "steam", "verified"}},
      {"vrchat", {kVrchat, "vrchat", "verified"}},
      {"steamvr", {kSteamVr, "steamvr", "verified"}},
      {"pico_runtime", {kPico, "pico_runtime", "verified"}},
  };
  std::vector<ProcessIdentity> running;
  bool spawn_on_start = true;
  bool end_on_close = true;
  bool search_fails = false;
  std::vector<LaunchSpec> started;
  std::vector<ProcessIdentity> closed;

  ProcessIdentity run(const std::filesystem::path& image) {
    ProcessIdentity p{image.string(), 1000 + next_pid_, next_pid_};
    ++next_pid_;
    running.push_back(p);
    return p;
  }
  void end(const std::filesystem::path& image) {
    std::erase_if(running, [&](const ProcessIdentity& p) { return p.image_path == image.string(); });
  }

  std::vector<AppFact> observe_app(PlayRoute route) override {
    std::vector<AppFact> out;
    for (std::string_view c : play_route_components(route)) out.push_back(installed.at(std::string(c)));
    return out;
  }
  Result<std::vector<ProcessIdentity>, std::string> find_app_process(PlayRoute) override {
    if (search_fails) return unexpected(std::string("unavailable"));
    return running;
  }
  Result<void, std::string> start_app(const LaunchSpec& spec) override {
    started.push_back(spec);
    if (!spawn_on_start) return {};
    if (spec.arguments.empty()) {
      run(spec.program);
    } else {
      run(spec.arguments[1] == "438100" ? kVrchat : kSteamVr);
    }
    return {};
  }
  Result<void, std::string> close_app(const ProcessIdentity& process) override {
    closed.push_back(process);
    if (end_on_close) std::erase(running, process);
    return {};
  }

 private:
  std::uint32_t next_pid_ = 10;
};

class PlaySessions : public ::testing::Test {
 protected:
  void SetUp() override {
    control_ = std::make_shared<PlaySessionControl>(
        machine_, clock_,
        [this](std::function<void()> work) {
          if (!threads_available_) return false;
          workers_.push_back(std::move(work));
          return true;
        },
        PlaySessionControl::Waits{});
  }

  // Runs the workers the control started, as their threads would.
  void run_workers() {
    while (!workers_.empty()) {
      auto work = std::move(workers_.front());
      workers_.pop_front();
      work();
    }
  }

  PlaySnapshot ok(Result<PlaySnapshot, std::string> snapshot) {
    EXPECT_TRUE(snapshot.has_value()) << (snapshot ? "" : snapshot.error());
    return snapshot ? *snapshot : PlaySnapshot{};
  }
  PlaySnapshot status(PlayRoute route = PlayRoute::desktop_play) { return ok(control_->play_session_status(route)); }
  std::string state_of(const PlaySnapshot& s) { return s.state + "/" + s.issue.value_or("-") + (s.can_stop ? "/stop" : ""); }

  std::shared_ptr<FakePlayRouteControl> machine_ = std::make_shared<FakePlayRouteControl>();
  std::shared_ptr<::telvo::testing::FakeClock> clock_ = std::make_shared<::telvo::testing::FakeClock>();
  std::shared_ptr<PlaySessionControl> control_;
  std::deque<std::function<void()>> workers_;
  bool threads_available_ = true;
};

TEST_F(PlaySessions, DesktopStartWithSteamRunningOwnsOnlyVrchat) {
  const ProcessIdentity steam = machine_->run("c:/steam/STEAM.exe");  // the same program, written otherwise
  EXPECT_EQ(state_of(ok(control_->start_play_session(PlayRoute::desktop_play, "start-1"))), "starting/-/stop");
  run_workers();
  ASSERT_EQ(machine_->started.size(), 1u);
  EXPECT_EQ(machine_->started[0], (LaunchSpec{kSteam, {"-applaunch", "438100", "--no-vr"}}));
  const PlaySnapshot running = status();
  EXPECT_EQ(state_of(running), "running/-/stop");
  EXPECT_EQ(json::to_compact_string(*json::to_value(running.software)),
            R"([{"component":"steam","presence":"verified","running":true,"owned":false},)"
            R"({"component":"vrchat","presence":"verified","running":true,"owned":true}])");

  EXPECT_EQ(state_of(ok(control_->stop_play_session(PlayRoute::desktop_play, "stop-1"))), "stopping/-/stop");
  run_workers();
  ASSERT_EQ(machine_->closed.size(), 1u);
  EXPECT_EQ(machine_->closed[0].image_path, kVrchat.string());
  EXPECT_EQ(state_of(status()), "idle/-");
  EXPECT_EQ(machine_->running, std::vector<ProcessIdentity>{steam});
}

TEST_F(PlaySessions, PicoStartsEachComponentInOrderThroughSteam) {
  ok(control_->start_play_session(PlayRoute::pico_pcvr, "p1"));
  run_workers();
  EXPECT_EQ(machine_->started, (std::vector<LaunchSpec>{{kSteam, {}},
                                                        {kPico, {}},
                                                        {kSteam, {"-applaunch", "250820"}},
                                                        {kSteam, {"-applaunch", "438100"}}}));
  const PlaySnapshot snapshot = status(PlayRoute::pico_pcvr);
  EXPECT_EQ(state_of(snapshot), "running/-/stop");
  EXPECT_EQ(snapshot.software.size(), 4u);
  // The user closes VRChat while the Steam client the session started runs on.
  machine_->end(kVrchat);
  EXPECT_EQ(state_of(status(PlayRoute::pico_pcvr)), "finished/-/stop");
  machine_->end(kSteam);
  machine_->end(kPico);
  machine_->end(kSteamVr);
  EXPECT_EQ(state_of(status(PlayRoute::pico_pcvr)), "idle/-");
}

TEST_F(PlaySessions, CommandIds) {
  ok(control_->start_play_session(PlayRoute::desktop_play, "same"));
  ok(control_->start_play_session(PlayRoute::desktop_play, "same"));
  EXPECT_EQ(workers_.size(), 1u);
  EXPECT_EQ(control_->stop_play_session(PlayRoute::desktop_play, "same").error(), "invalid_command");
  EXPECT_EQ(control_->start_play_session(PlayRoute::pico_pcvr, "same").error(), "invalid_command");
  EXPECT_EQ(control_->start_play_session(PlayRoute::desktop_play, std::string(129, 'a')).error(), "invalid_command");
  EXPECT_EQ(control_->start_play_session(PlayRoute::desktop_play, "a/b").error(), "invalid_command");
  EXPECT_EQ(control_->start_play_session(PlayRoute::desktop_play, "").error(), "invalid_command");
  EXPECT_TRUE(control_->start_play_session(PlayRoute::desktop_play, std::string(128, 'a')).has_value());
  // Two ids so far; 4094 more fill the 4096 places, and the 4097th new id is refused.
  for (int i = 2; i < 4096; ++i) {
    ASSERT_TRUE(control_->stop_play_session(PlayRoute::pico_pcvr, "id-" + std::to_string(i)).has_value()) << i;
  }
  EXPECT_EQ(control_->stop_play_session(PlayRoute::pico_pcvr, "one-too-many").error(), "invalid_command");
  EXPECT_TRUE(control_->stop_play_session(PlayRoute::pico_pcvr, "id-7").has_value());
  EXPECT_TRUE(control_->start_play_session(PlayRoute::desktop_play, "same").has_value());
}

TEST_F(PlaySessions, OtherRouteAndNotInstalled) {
  ok(control_->start_play_session(PlayRoute::desktop_play, "d1"));
  run_workers();
  EXPECT_EQ(state_of(ok(control_->start_play_session(PlayRoute::pico_pcvr, "p1"))), "attention/other_route_active");
  EXPECT_EQ(state_of(status()), "running/-/stop");
  ok(control_->stop_play_session(PlayRoute::desktop_play, "d2"));
  run_workers();
  EXPECT_EQ(state_of(status(PlayRoute::pico_pcvr)), "idle/-");

  machine_->installed["pico_runtime"].presence = "missing";
  machine_->installed["pico_runtime"].path.reset();
  EXPECT_EQ(state_of(ok(control_->start_play_session(PlayRoute::pico_pcvr, "p2"))), "attention/not_installed");
  EXPECT_TRUE(workers_.empty());
  machine_->installed["pico_runtime"] = {kPico, "pico_runtime", "verified"};
  EXPECT_EQ(state_of(status(PlayRoute::pico_pcvr)), "idle/-");
}

TEST_F(PlaySessions, TimeoutsAndStopWhileStarting) {
  machine_->spawn_on_start = false;
  ok(control_->start_play_session(PlayRoute::desktop_play, "s1"));
  run_workers();
  EXPECT_EQ(machine_->started.size(), 1u);  // each component is started at most once
  EXPECT_EQ(state_of(status()), "attention/start_timeout/stop");
  EXPECT_GE(clock_->sleeps(), 300);

  ok(control_->stop_play_session(PlayRoute::desktop_play, "s2"));
  run_workers();
  EXPECT_EQ(state_of(status()), "attention/close_pending");

  // An owned process that ignores the close request.
  machine_->spawn_on_start = true;
  machine_->end_on_close = false;
  ok(control_->start_play_session(PlayRoute::desktop_play, "s3"));
  run_workers();
  ok(control_->stop_play_session(PlayRoute::desktop_play, "s4"));
  run_workers();
  EXPECT_EQ(machine_->closed.size(), 2u);  // Steam and VRChat, each asked once
  EXPECT_EQ(state_of(status()), "attention/close_timeout");

  // A stop while the start worker has not run yet: the worker ends and starts nothing.
  machine_->running.clear();
  machine_->started.clear();
  ok(control_->start_play_session(PlayRoute::desktop_play, "s5"));
  EXPECT_EQ(state_of(ok(control_->stop_play_session(PlayRoute::desktop_play, "s6"))), "stopping/-/stop");
  run_workers();
  EXPECT_TRUE(machine_->started.empty());
  EXPECT_EQ(state_of(status()), "idle/-");
}

TEST_F(PlaySessions, NoWorkerThreadLeavesNoSession) {
  threads_available_ = false;
  EXPECT_EQ(state_of(ok(control_->start_play_session(PlayRoute::desktop_play, "w1"))), "attention/start_failed");
  threads_available_ = true;
  EXPECT_EQ(state_of(ok(control_->start_play_session(PlayRoute::desktop_play, "w2"))), "starting/-/stop");
  machine_->search_fails = true;
  EXPECT_EQ(control_->play_session_status(PlayRoute::desktop_play).error(), "unavailable");
  run_workers();
  machine_->search_fails = false;
  EXPECT_EQ(state_of(status()), "attention/start_failed/stop");
}

TEST(PlayPaths, Normalisation) {
  EXPECT_EQ(normalize_process_path("\\\\?\\\\\\?\\C:/Program Files/Steam/STEAM.EXE"), "c:\\program files\\steam\\steam.exe");
  EXPECT_TRUE(same_normalized_path("C:\\VRChat\\VRChat.exe", "c:/vrchat/vrchat.exe"));
  EXPECT_FALSE(same_normalized_path("C:\\VRChat\\VRChat.exe", "C:\\VRChat\\VRChat2.exe"));
}

}  // namespace
}  // namespace telvo::project_manager
