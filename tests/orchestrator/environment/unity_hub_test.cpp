#include "orchestrator/environment/unity_hub.hpp"

#include <gtest/gtest.h>

#include "core/json_write.hpp"
#include "orchestrator/environment/fake_machine.hpp"

namespace telvo::orchestrator {
namespace {

using platform::RegistryHive;
using testing::FakeMachine;

const std::string kUserKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Unity Technologies - Hub";
const std::string kPackages =
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";

TEST(UnityHubTest, DisplayIconTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"C:\\Hub\\Unity Hub.exe\",0", "C:\\Hub\\Unity Hub.exe"},
      {"C:\\Hub\\Unity Hub.exe,0", "C:\\Hub\\Unity Hub.exe"},
      {"  C:\\Hub\\Unity Hub.exe  ", "C:\\Hub\\Unity Hub.exe"},
      {"C:\\Hub,Beta\\Unity Hub.exe", "C:\\Hub,Beta\\Unity Hub.exe"},
      {"C:\\Hub\\Unity Hub.exe,-1", "C:\\Hub\\Unity Hub.exe,-1"},
      {"C:\\Hub\\Unity Hub.exe,", "C:\\Hub\\Unity Hub.exe"},
      {"\"C:\\Hub\\Unity Hub.exe", "C:\\Hub\\Unity Hub.exe"},
      {"", ""},
  };
  for (const auto& [value, path] : cases) EXPECT_EQ(display_icon_path(value), path) << value;
}

TEST(UnityHubTest, KnownLocationsComeFirstThePerUserOneBeforeTheMachineOne) {
  FakeMachine m;
  m.file("C:\\Users\\A\\AppData\\Local\\Programs\\Unity Hub\\Unity Hub.exe");
  m.file("C:\\Program Files\\Unity Hub\\Unity Hub.exe");
  auto item = detect_unity_hub(m.probe({{"USERPROFILE", "C:\\Users\\A"}}));
  EXPECT_EQ(item.zone, EnvironmentZone::create);
  EXPECT_EQ(json::to_compact_string(item.facts),
            R"({"exe":"C:\\Users\\A\\AppData\\Local\\Programs\\Unity Hub\\Unity Hub.exe","via":"path"})");
}

TEST(UnityHubTest, UninstallEntriesThenPackagesNewestNameFirst) {
  FakeMachine m;
  m.file("D:\\Hub\\Unity Hub.exe");
  m.value(RegistryHive::CurrentUser, kUserKey, "DisplayIcon", json::Value("\"D:\\Missing\\Unity Hub.exe\",0"));
  m.value(RegistryHive::LocalMachine, kUserKey, "DisplayIcon", json::Value("D:\\Hub\\Unity Hub.exe,0"));
  auto registry_item = detect_unity_hub(m.probe({{"HOME", ""}}));
  EXPECT_EQ(json::to_compact_string(registry_item.facts),
            R"({"exe":"D:\\Hub\\Unity Hub.exe","via":"registry","registryKey":"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Unity Technologies - Hub"})");

  FakeMachine pk;
  pk.subkeys(RegistryHive::CurrentUser, kPackages,
             {"UnityTechnologies.UnityHub_3.10.0_x64", "unitytechnologies.unityhub_9", "UnityTechnologies.UnityHub_3.9.0_x64"});
  for (const std::string v : {"3.10.0", "3.9.0"}) {
    const std::string name = "UnityTechnologies.UnityHub_" + v + "_x64";
    pk.value(RegistryHive::CurrentUser, kPackages + "\\" + name, "PackageRootFolder", json::Value("E:\\Apps\\" + v));
    pk.file("E:\\Apps\\" + v + "\\app\\Unity Hub.exe");
  }
  pk.value(RegistryHive::CurrentUser, kPackages + "\\unitytechnologies.unityhub_9", "PackageRootFolder",
           json::Value("E:\\Apps\\9"));
  pk.file("E:\\Apps\\9\\app\\Unity Hub.exe");
  auto package = detect_unity_hub(pk.probe({{"HOME", ""}}));
  EXPECT_EQ(package.facts.get("via")->as_string(), "package");
  EXPECT_EQ(package.facts.get("package")->as_string(), "UnityTechnologies.UnityHub_3.9.0_x64");
  EXPECT_EQ(package.facts.get("exe")->as_string(), "E:\\Apps\\3.9.0\\app\\Unity Hub.exe");
}

TEST(UnityHubTest, NothingInstalledListsCandidatesAndThreeKeys) {
  FakeMachine m;
  auto item = detect_unity_hub(m.probe({{"HOME", ""}}));
  EXPECT_EQ(item.presence, DetectionPresence::not_detected);
  // The product's candidate, then this system's own place (Linux's; none on Windows).
  std::string candidates = R"("C:\\Program Files\\Unity Hub\\Unity Hub.exe")";
  for (const auto& place : platform::KnownFolders::from_environment(platform::fixed_environment({})).unity_hub_programs())
    candidates += ",\"" + platform::path_text(place) + "\"";
  EXPECT_EQ(json::to_compact_string(item.facts),
            R"({"candidates":[)" + candidates + R"(],"registryKeys":[)"
            R"("HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Unity Technologies - Hub",)"
            R"("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Unity Technologies - Hub",)"
            R"("HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Unity Technologies - Hub"]})");
}

}  // namespace
}  // namespace telvo::orchestrator
