#include "orchestrator/environment/tool_controls.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "orchestrator/environment/fake_machine.hpp"

namespace telvo::orchestrator {
namespace {

using testing::FakeMachine;

class FakeTable final : public platform::ProcessTable {
 public:
  Result<std::vector<platform::ProcessEntry>, platform::OsError> list_processes() const override {
    if (fails) return unexpected(platform::OsError::from_code(EIO));
    return entries;
  }
  Result<ProcessIdentity, platform::OsError> read_process_identity(std::uint32_t pid) const override {
    for (const auto& e : entries)
      if (e.identity.process_id == pid) return e.identity;
    return unexpected(platform::OsError::from_code(ESRCH));
  }
  std::vector<platform::ProcessEntry> entries;
  bool fails = false;
};

class FakeCloser final : public ProcessCloser {
 public:
  Result<void, std::string> close_process_window(const ProcessIdentity&) override {
    return unexpected(std::string("no closeable window"));
  }
};

struct Launches {
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> calls;
  bool fail = false;
  DetachedLauncher launcher() {
    return [this](const std::filesystem::path& p, const std::vector<std::string>& a) -> Result<void, std::string> {
      calls.emplace_back(p, a);
      if (fail) return unexpected(std::string("spawn failed"));
      return {};
    };
  }
};

TEST(ToolControlsTest, SteamClientHandsActionsToTheSteamProgram) {
  FakeMachine m;
  auto table = std::make_shared<FakeTable>();
  table->entries = {{{"/games/VRChat.exe", 1, 10}, "VRChat.exe"}, {{"/usr/bin/steam", 2, 11}, "steam"}};
  Launches launches;
  const auto& tool = *find_external_tool("vrchat");
  SteamClientControl control(m.probe(), tool, std::filesystem::path("/usr/bin/steam"),
                             ToolControlParts{table, std::make_shared<FakeCloser>(), launches.launcher()});
  ASSERT_TRUE(control.start_app(SteamAppAction::install).has_value());
  ASSERT_TRUE(control.start_app(SteamAppAction::uninstall).has_value());
  ASSERT_EQ(launches.calls.size(), 2u);
  EXPECT_EQ(launches.calls[0].first, "/usr/bin/steam");
  EXPECT_EQ(launches.calls[0].second, (std::vector<std::string>{"-url", "steam://install/438100"}));
  EXPECT_EQ(launches.calls[1].second, (std::vector<std::string>{"-url", "steam://uninstall/438100"}));
  EXPECT_EQ(steam_url_arguments(SteamAppAction::run, "250820"), (std::vector<std::string>{"-url", "steam://run/250820"}));

  auto found = control.find_app_process();
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->at(0).process_id, 10u);
  table->fails = true;
  EXPECT_EQ(control.find_app_process().error(), "unavailable");
  EXPECT_EQ(control.close_app(ProcessIdentity{}).error(), "close_failed");

  launches.fail = true;
  EXPECT_EQ(control.start_app(SteamAppAction::run).error(), "handoff_failed");
  SteamClientControl no_steam(m.probe(), tool, std::nullopt,
                              ToolControlParts{table, std::make_shared<FakeCloser>(), launches.launcher()});
  EXPECT_EQ(no_steam.start_app(SteamAppAction::run).error(), "steam_missing");
  EXPECT_FALSE(no_steam.observe_app().client_present);
}

TEST(ToolControlsTest, OfficialToolStartsOnlyAWindowsProgram) {
  FakeMachine m;
  auto table = std::make_shared<FakeTable>();
  Launches launches;
  const auto& tool = *find_official_tool("vrcx");
  OfficialToolControl control(tool, {}, ToolControlParts{table, std::make_shared<FakeCloser>(), launches.launcher()});
  EXPECT_EQ(control.observe_installed_tool().error(), "unavailable");
  m.file("C:\\x\\short.exe", "MZ12345678");
  m.file("C:\\x\\text.exe", std::string(64, 'a'));
  m.folder("C:\\x\\dir.exe");
  m.file("C:\\x\\VRCX.exe", "MZ" + std::string(100, '\0'));
  for (const std::string bad : {"C:\\x\\short.exe", "C:\\x\\text.exe", "C:\\x\\dir.exe", "C:\\x\\none.exe"})
    EXPECT_EQ(control.launch_installed_tool(m.native(bad)).error(), "not_installed") << bad;
  EXPECT_TRUE(launches.calls.empty());
  ASSERT_TRUE(control.launch_installed_tool(m.native("C:\\x\\VRCX.exe")).has_value());
  EXPECT_EQ(launches.calls.at(0).first, m.native("C:\\x\\VRCX.exe"));
  EXPECT_TRUE(launches.calls.at(0).second.empty());
}

TEST(ToolControlsTest, WindowCloserChecksTheIdentityFirst) {
  auto table = std::make_shared<FakeTable>();
  table->entries = {{{"/a/b.exe", 7, 70}, "b.exe"}};
  WindowProcessCloser closer(table);
  EXPECT_EQ(closer.close_process_window(ProcessIdentity{"/a/b.exe", 8, 70}).error(), "process identity changed");
  EXPECT_FALSE(closer.close_process_window(ProcessIdentity{"/a/b.exe", 7, 71}).has_value());
}

}  // namespace
}  // namespace telvo::orchestrator
