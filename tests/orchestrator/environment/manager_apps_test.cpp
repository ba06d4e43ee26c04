#include "orchestrator/environment/manager_apps.hpp"

#include <gtest/gtest.h>

#include "orchestrator/environment/fake_machine.hpp"
#include "support/fake_clock.hpp"
#include "support/test_os.hpp"

namespace telvo::orchestrator {
namespace {

using platform::RegistryHive;
using testing::FakeMachine;

TEST(ManagerAppsTest, CandidateOrderOfAlcom) {
  FakeMachine m;
  m.value(RegistryHive::CurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\ALCOM.exe", "",
          json::Value("\"D:\\ALCOM\\ALCOM.exe\""));
  m.value(RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ALCOM_is1",
          "InstallLocation", json::Value("\"E:\\Tools\\ALCOM\""));
  auto env = platform::fixed_environment({{"LOCALAPPDATA", "C:\\L"}, {"ProgramFiles", "C:\\P"}});
  EXPECT_EQ(manager_app_candidates(m.probe(), env, "alcom"),
            (std::vector<std::string>{"C:\\L\\Programs\\ALCOM\\ALCOM.exe", "C:\\L\\Programs\\ALCOM\\vrc-get-gui.exe",
                                      "C:\\P\\ALCOM\\ALCOM.exe", "C:\\P\\ALCOM\\vrc-get-gui.exe", "D:\\ALCOM\\ALCOM.exe",
                                      "E:\\Tools\\ALCOM\\ALCOM.exe", "E:\\Tools\\ALCOM\\vrc-get-gui.exe"}));
  EXPECT_TRUE(manager_app_candidates(m.probe(), platform::fixed_environment({}), "vcc").empty());
}

TEST(ManagerAppsTest, PresenceOfTheThreeApplications) {
  FakeMachine m;
  m.file("C:\\L\\Programs\\ALCOM\\vrc-get-gui.exe");
  m.folder("C:\\P\\VRChat Creator Companion\\CreatorCompanion.exe");  // a folder named like the program
  m.value(RegistryHive::CurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Unity Technologies - Hub",
          "DisplayIcon", json::Value("C:\\Gone\\Unity Hub.exe"));
  telvo::testing::FakeClock clock("2026-04-01T00:00:00.000Z");
  auto env = platform::fixed_environment({{"LOCALAPPDATA", "C:\\L"}, {"ProgramFiles", "C:\\P"}});
  auto apps = inspect_manager_apps(m.probe({{"HOME", ""}}), env, clock);
  EXPECT_EQ(apps.schema_version, "telvo.manager-apps/v0.1");
  EXPECT_EQ(apps.captured_at, "2026-04-01T00:00:00.000Z");
  ASSERT_EQ(apps.apps.size(), 3u);
  EXPECT_EQ(apps.apps[0], (ManagerApp{"unity_hub", "not_found", std::nullopt}));
  EXPECT_EQ(apps.apps[1], (ManagerApp{"vcc", "not_found", std::nullopt}));
  EXPECT_EQ(apps.apps[2], (ManagerApp{"alcom", "found", std::filesystem::path("C:\\L\\Programs\\ALCOM\\vrc-get-gui.exe")}));
}

TEST(ManagerAppsTest, UnityHubFoundByItsKnownLocation) {
  FakeMachine m;
  m.file("C:\\Program Files\\Unity Hub\\Unity Hub.exe");
  telvo::testing::FakeClock clock;
  auto apps = inspect_manager_apps(m.probe({{"HOME", ""}}), platform::fixed_environment({}), clock);
  EXPECT_EQ(apps.apps[0].presence, "found");
  EXPECT_EQ(apps.apps[0].path, std::filesystem::path("C:\\Program Files\\Unity Hub\\Unity Hub.exe"));
}

TEST(ManagerAppsTest, AnUnreadableCandidateMakesItUnknown) {
  FakeMachine m;
  m.folder("C:\\L\\Programs\\VRChat Creator Companion");
  const auto probe = m.probe({{"HOME", ""}});
  std::filesystem::permissions(m.native("C:\\L\\Programs\\VRChat Creator Companion"), std::filesystem::perms::none);
  const auto vcc = ::telvo::testing::answer_where_permissions_bind(m.root(), [&] {
    telvo::testing::FakeClock clock;
    return inspect_manager_apps(probe, platform::fixed_environment({{"LOCALAPPDATA", "C:\\L"}}), clock).apps[1].presence;
  });
  std::filesystem::permissions(m.native("C:\\L\\Programs\\VRChat Creator Companion"), std::filesystem::perms(0755));
  if (!vcc.answer) GTEST_SKIP() << vcc.why_not;
  EXPECT_EQ(*vcc.answer, "unknown");
}

}  // namespace
}  // namespace telvo::orchestrator
