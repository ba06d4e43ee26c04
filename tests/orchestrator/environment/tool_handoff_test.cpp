// Both hand-off state machines over scripted observations, process tables and a virtual clock.
#include "orchestrator/environment/tool_handoff.hpp"

#include <gtest/gtest.h>

#include "support/fake_clock.hpp"

namespace telvo::orchestrator {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kExe = "/opt/tools/VRCX/VRCX.exe";
ProcessIdentity proc(std::uint32_t pid, std::uint64_t start = 1, std::filesystem::path exe = kExe) {
  return ProcessIdentity{exe.string(), start, pid};
}

struct Time {
  std::chrono::steady_clock::time_point now{};
  MonotonicClock clock() {
    return [this] { return now; };
  }
};

class FakeInstallerControl final : public InstallerToolControl {
 public:
  Result<InstalledToolObservation, std::string> observe_installed_tool() override {
    if (observe_error) return unexpected(*observe_error);
    return observation;
  }
  Result<std::vector<ProcessIdentity>, std::string> list_tool_processes() override { return processes; }
  Result<void, std::string> launch_installed_tool(const std::filesystem::path& exe) override {
    launched.push_back(exe);
    if (launch_fails) return unexpected(std::string("spawn"));
    return {};
  }
  Result<void, std::string> close_app(const ProcessIdentity& p) override {
    closed.push_back(p);
    if (close_fails) return unexpected(std::string("close_failed"));
    return {};
  }
  InstalledToolObservation observation{std::filesystem::path("/opt/tools/VRCX"), kExe, std::string("2024.1"), "installed"};
  std::vector<ProcessIdentity> processes;
  std::optional<std::string> observe_error;
  bool launch_fails = false, close_fails = false;
  std::vector<std::filesystem::path> launched;
  std::vector<ProcessIdentity> closed;
};

struct InstallerHarness {
  std::shared_ptr<FakeInstallerControl> control = std::make_shared<FakeInstallerControl>();
  std::shared_ptr<telvo::testing::FakeClock> clock = std::make_shared<telvo::testing::FakeClock>();
  Time time;
  InstallerToolHandoff handoff{control, clock, time.clock(), "vrcx"};
  InstallerToolSnapshot act(InstallerToolCommand c, const std::string& id) {
    auto s = handoff.act_installer_tool(c, id);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
    return s ? *s : InstallerToolSnapshot{};
  }
  InstallerToolSnapshot observe() { return *handoff.observe_installer_tool(); }
};

TEST(InstallerToolHandoffTest, StartTracksANewProcessAndStopClosesIt) {
  InstallerHarness h;
  auto s = h.act(InstallerToolCommand::start, "c1");
  EXPECT_EQ(s.activity, "starting");
  EXPECT_EQ(s.schema_version, "telvo.installer-tool/v0.1");
  EXPECT_EQ(s.tool_id, "vrcx");
  EXPECT_EQ(s.location, "/opt/tools/VRCX");
  EXPECT_EQ(s.version, "2024.1");
  EXPECT_EQ(h.control->launched, std::vector<std::filesystem::path>{kExe});
  h.time.now += 10s;
  h.control->processes = {proc(42)};
  s = h.observe();
  EXPECT_EQ(s.activity, "idle");
  EXPECT_TRUE(s.running);
  EXPECT_TRUE(s.can_stop);
  EXPECT_FALSE(s.issue);
  s = h.act(InstallerToolCommand::stop, "c2");
  EXPECT_EQ(s.activity, "stopping");
  EXPECT_EQ(h.control->closed.size(), 1u);
  h.control->processes.clear();
  s = h.observe();
  EXPECT_EQ(s.activity, "idle");
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.can_stop);
}

TEST(InstallerToolHandoffTest, LedgerReplaysRefusesAndLimits) {
  InstallerHarness h;
  h.act(InstallerToolCommand::start, "same");
  auto replay = h.act(InstallerToolCommand::start, "same");
  EXPECT_EQ(replay.activity, "starting");
  EXPECT_EQ(h.control->launched.size(), 1u);
  auto other = h.handoff.act_installer_tool(InstallerToolCommand::stop, "same");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), "invalid_command");
  for (int i = 1; i < 256; ++i) h.act(InstallerToolCommand::cancel, "id" + std::to_string(i));
  auto full = h.handoff.act_installer_tool(InstallerToolCommand::cancel, "one-more");
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), "command_limit");
  EXPECT_TRUE(h.handoff.act_installer_tool(InstallerToolCommand::cancel, "id7").has_value());
}

TEST(InstallerToolHandoffTest, NotInstalledUserStartedAndAlreadyRunning) {
  for (const std::string presence : {"incomplete", "missing"}) {
    InstallerHarness h;
    h.control->observation.presence = presence;
    auto s = h.act(InstallerToolCommand::start, "c");
    EXPECT_EQ(s.issue, "not_installed");
    EXPECT_EQ(s.activity, "idle");
    EXPECT_TRUE(h.control->launched.empty());
  }
  InstallerHarness user;
  user.control->processes = {proc(7)};
  auto s = user.observe();
  EXPECT_TRUE(s.running);
  EXPECT_FALSE(s.can_stop);
  s = user.act(InstallerToolCommand::stop, "stop");
  EXPECT_FALSE(s.issue);
  EXPECT_TRUE(user.control->closed.empty());
  s = user.act(InstallerToolCommand::start, "start");  // launched again, nothing followed
  EXPECT_EQ(user.control->launched.size(), 1u);
  EXPECT_EQ(s.activity, "idle");
}

TEST(InstallerToolHandoffTest, StartTimeLimitIsNoticedAtTheFirstCallAfterIt) {
  InstallerHarness h;
  h.act(InstallerToolCommand::start, "a");
  h.time.now += 59s;
  EXPECT_EQ(h.observe().activity, "starting");
  h.time.now += 1s;  // exactly 60 s counts
  auto late = h.observe();
  EXPECT_EQ(late.activity, "idle");
  EXPECT_EQ(late.issue, "start_timeout");
  EXPECT_FALSE(late.can_stop);
}

TEST(InstallerToolHandoffTest, OnlyAProcessThatCameUpAfterTheLaunchIsTracked) {
  InstallerHarness h;
  // Another copy of the program runs from elsewhere: it is not this tool's executable.
  const ProcessIdentity other = proc(1, 5, "/elsewhere/VRCX.exe");
  h.control->processes = {other};
  EXPECT_EQ(h.act(InstallerToolCommand::start, "s").activity, "starting");
  h.control->processes = {other, proc(2)};
  auto s = h.observe();
  EXPECT_TRUE(s.can_stop);
  h.act(InstallerToolCommand::stop, "t");
  ASSERT_EQ(h.control->closed.size(), 1u);
  EXPECT_EQ(h.control->closed[0].process_id, 2u);
}

TEST(InstallerToolHandoffTest, CloseTimeoutCancelAndFailures) {
  InstallerHarness h;
  h.act(InstallerToolCommand::start, "s");
  h.control->processes = {proc(5)};
  h.observe();
  h.act(InstallerToolCommand::stop, "t");
  h.time.now += 8s;
  auto s = h.observe();
  EXPECT_EQ(s.issue, "close_timeout");
  EXPECT_TRUE(s.can_stop);
  EXPECT_EQ(s.activity, "idle");
  h.control->close_fails = true;
  s = h.act(InstallerToolCommand::stop, "u");
  EXPECT_EQ(s.issue, "close_failed");
  h.control->processes.clear();
  s = h.observe();
  EXPECT_FALSE(s.can_stop);
  EXPECT_FALSE(s.issue);  // tracking ends and clears the issue

  InstallerHarness c;
  c.act(InstallerToolCommand::start, "s");
  EXPECT_EQ(c.act(InstallerToolCommand::cancel, "c").activity, "idle");
  c.control->processes = {proc(8)};
  s = c.observe();
  EXPECT_TRUE(s.running);
  EXPECT_FALSE(s.can_stop);

  InstallerHarness f;
  f.control->launch_fails = true;
  EXPECT_EQ(f.act(InstallerToolCommand::start, "s").issue, "handoff_failed");
  f.control->observe_error = "unavailable";
  auto failed = f.handoff.act_installer_tool(InstallerToolCommand::start, "t");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "unavailable");
}

class FakeSteamControl final : public ExternalAppControl {
 public:
  SteamAppObservation observe_app() override { return observation; }
  Result<std::vector<ProcessIdentity>, std::string> find_app_process() override { return processes; }
  Result<void, std::string> start_app(SteamAppAction action) override {
    started.push_back(action);
    if (start_fails) return unexpected(std::string("x"));
    return {};
  }
  Result<void, std::string> close_app(const ProcessIdentity&) override {
    ++closes;
    return {};
  }
  SteamAppObservation observation{kExe, std::string("99"), "installed", true};
  std::vector<ProcessIdentity> processes;
  std::vector<SteamAppAction> started;
  bool start_fails = false;
  int closes = 0;
};

struct SteamHarness {
  std::shared_ptr<FakeSteamControl> control = std::make_shared<FakeSteamControl>();
  std::shared_ptr<telvo::testing::FakeClock> clock = std::make_shared<telvo::testing::FakeClock>();
  Time time;
  ExternalToolHandoff handoff{control, clock, time.clock(), "vrchat"};
  ToolSnapshot act(ExternalToolCommand c, const std::string& id) { return *handoff.act_external_tool(c, id); }
  ToolSnapshot observe() { return *handoff.observe_external_tool(); }
};

TEST(ExternalToolHandoffTest, InstallAndStartThroughSteam) {
  SteamHarness h;
  auto s = h.act(ExternalToolCommand::install, "i");
  EXPECT_EQ(s.activity, "idle");
  EXPECT_FALSE(s.issue);
  EXPECT_TRUE(h.control->started.empty());
  EXPECT_EQ(s.schema_version, "telvo.external-tool/v0.4");
  EXPECT_EQ(s.build_id, "99");
  EXPECT_TRUE(s.steam_ready);

  SteamHarness missing;
  missing.control->observation = SteamAppObservation{std::nullopt, std::nullopt, "missing", true};
  EXPECT_EQ(missing.act(ExternalToolCommand::install, "i").activity, "install_requested");
  missing.time.now += 1h;
  EXPECT_EQ(missing.observe().activity, "install_requested");  // no time limit
  missing.control->observation = SteamAppObservation{kExe, std::nullopt, "installed", true};
  EXPECT_EQ(missing.observe().activity, "idle");

  SteamHarness no_steam;
  no_steam.control->observation.client_present = false;
  EXPECT_EQ(no_steam.act(ExternalToolCommand::install, "i").issue, "steam_missing");
  EXPECT_EQ(no_steam.act(ExternalToolCommand::start, "s").issue, "steam_missing");

  SteamHarness start;
  auto started = start.act(ExternalToolCommand::start, "s");
  EXPECT_EQ(started.activity, "starting");
  EXPECT_EQ(start.control->started, std::vector<SteamAppAction>{SteamAppAction::run});
  start.control->processes = {proc(77)};
  EXPECT_TRUE(start.observe().can_stop);
  // Cancel during a stop keeps the stop.
  EXPECT_EQ(start.act(ExternalToolCommand::stop, "t").activity, "stopping");
  EXPECT_EQ(start.act(ExternalToolCommand::cancel, "c").activity, "stopping");
}

TEST(ExternalToolHandoffTest, ReinstallWaitsForTheUninstallThenInstallsOnce) {
  SteamHarness h;
  EXPECT_EQ(h.act(ExternalToolCommand::reinstall, "r").activity, "reinstall_requested");
  EXPECT_EQ(h.control->started, std::vector<SteamAppAction>{SteamAppAction::uninstall});
  EXPECT_EQ(h.observe().activity, "reinstall_requested");
  h.control->observation = SteamAppObservation{std::nullopt, std::nullopt, "incomplete", true};
  EXPECT_EQ(h.observe().activity, "install_requested");
  EXPECT_EQ(h.observe().activity, "install_requested");
  EXPECT_EQ(h.control->started, (std::vector<SteamAppAction>{SteamAppAction::uninstall, SteamAppAction::install}));

  SteamHarness running;
  running.control->processes = {proc(3)};
  EXPECT_EQ(running.act(ExternalToolCommand::reinstall, "r").issue, "close_first");
  EXPECT_TRUE(running.control->started.empty());

  SteamHarness absent;
  absent.control->observation = SteamAppObservation{std::nullopt, std::nullopt, "missing", true};
  EXPECT_EQ(absent.act(ExternalToolCommand::reinstall, "r").activity, "install_requested");

  SteamHarness stuck;
  stuck.act(ExternalToolCommand::reinstall, "r");
  stuck.time.now += 300s;
  auto s = stuck.observe();
  EXPECT_EQ(s.activity, "idle");
  EXPECT_EQ(s.issue, "reinstall_timeout");

  SteamHarness failing;
  failing.act(ExternalToolCommand::reinstall, "r");
  failing.control->start_fails = true;
  failing.control->observation.state = "missing";
  auto f = failing.observe();
  EXPECT_EQ(f.issue, "handoff_failed");
  EXPECT_EQ(f.activity, "idle");
}

TEST(ExternalToolHandoffTest, UnknownPresence) {
  SteamHarness h;
  h.control->observation = SteamAppObservation{std::nullopt, std::nullopt, "unknown", true};
  EXPECT_EQ(h.act(ExternalToolCommand::start, "s").issue, "not_installed");
  EXPECT_EQ(h.act(ExternalToolCommand::reinstall, "r").activity, "install_requested");
  EXPECT_EQ(h.control->started, std::vector<SteamAppAction>{SteamAppAction::install});
}

}  // namespace
}  // namespace telvo::orchestrator
