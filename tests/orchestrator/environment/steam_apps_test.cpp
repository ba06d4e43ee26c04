#include "orchestrator/environment/steam_apps.hpp"

#include <gtest/gtest.h>

#include "orchestrator/environment/fake_machine.hpp"

namespace telvo::orchestrator {
namespace {

using testing::FakeMachine;

const std::string kLib1 = "D:\\Lib1\\steamapps\\common";
const std::string kLib2 = "E:\\Lib2\\steamapps\\common";
const ExternalToolDescriptor kTool{"toolkit", "1068820", "OVR Toolkit", "Launcher/OVR Toolkit Launcher.exe",
                                   "ovr toolkit launcher.exe"};

std::string manifest(const std::string& installdir = "OVR Toolkit", const std::string& flags = "4",
                     const std::string& appid = "1068820", const std::string& build = "123") {
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + appid + "\"\n\t\"StateFlags\"\t\t\"" + flags +
         "\"\n\t\"InstallDir\"\t\t\"" + installdir + "\"\n\t\"buildid\"\t\t\"" + build + "\"\n}\n";
}

std::string program(const std::string& lib) { return lib + "\\OVR Toolkit\\Launcher\\OVR Toolkit Launcher.exe"; }
std::string manifest_path(const std::string& lib) { return lib.substr(0, lib.size() - 7) + "\\appmanifest_1068820.acf"; }
std::string pe() { return "MZ" + std::string(62, '\0'); }

TEST(SteamAppsTest, VdfValueLookup) {
  EXPECT_EQ(find_vdf_value(manifest(), "installdir"), "OVR Toolkit");
  EXPECT_EQ(find_vdf_value(manifest(), "INSTALLDIR"), "OVR Toolkit");
  EXPECT_EQ(find_vdf_value("\"appid\" \"1\" \"appid\" \"2\"", "appid"), std::nullopt);
  EXPECT_EQ(find_vdf_value("\"a\" \"1\" \"appid\"", "appid"), std::nullopt);
  EXPECT_EQ(find_vdf_value("\"appid\"", "appid"), std::nullopt);
  // The value is the next quoted string, whatever follows the key.
  EXPECT_EQ(find_vdf_value("\"x\" \"appid\" \"y\" \"9\"", "appid"), "y");
  EXPECT_EQ(find_vdf_value("", "appid"), std::nullopt);
}

struct Case {
  std::string name;
  std::function<void(FakeMachine&)> setup;
  std::string state;
  bool unreadable_list = false;
};

TEST(SteamAppsTest, StatesAcrossLibraries) {
  const Case cases[] = {
      {"installed", [](FakeMachine& m) { m.file(manifest_path(kLib1), manifest()); m.file(program(kLib1), pe()); }, "installed"},
      {"missing", [](FakeMachine&) {}, "missing"},
      {"leftover folder", [](FakeMachine& m) { m.folder(kLib1 + "\\OVR Toolkit"); }, "incomplete"},
      {"update pending", [](FakeMachine& m) { m.file(manifest_path(kLib1), manifest("OVR Toolkit", "6")); m.file(program(kLib1), pe()); }, "incomplete"},
      {"short program", [](FakeMachine& m) { m.file(manifest_path(kLib1), manifest()); m.file(program(kLib1), "MZ" + std::string(61, '\0')); }, "incomplete"},
      {"not a PE", [](FakeMachine& m) { m.file(manifest_path(kLib1), manifest()); m.file(program(kLib1), std::string(64, 'x')); }, "incomplete"},
      {"backslash", [](FakeMachine& m) { m.file(manifest_path(kLib1), manifest("a\\b")); }, "unknown"},
      {"dot dot", [](FakeMachine& m) { m.file(manifest_path(kLib1), manifest("..")); }, "unknown"},
      {"foreign id", [](FakeMachine& m) { m.file(manifest_path(kLib1), manifest("OVR Toolkit", "4", "1")); }, "unknown"},
      {"appid twice", [](FakeMachine& m) { m.file(manifest_path(kLib1), manifest() + "\"appid\" \"1068820\""); }, "unknown"},
      {"second wins over incomplete", [](FakeMachine& m) {
         m.folder(kLib1 + "\\OVR Toolkit");
         m.file(manifest_path(kLib2), manifest()); m.file(program(kLib2), pe()); }, "installed"},
      {"second wins over unknown", [](FakeMachine& m) {
         m.file(manifest_path(kLib1), manifest("..")); m.file(manifest_path(kLib2), manifest()); m.file(program(kLib2), pe()); }, "installed"},
      {"unknown stays", [](FakeMachine& m) { m.file(manifest_path(kLib1), manifest("..")); m.folder(kLib2 + "\\OVR Toolkit"); }, "unknown"},
      {"unreadable list", [](FakeMachine&) {}, "unknown", true},
      {"unreadable list, installed", [](FakeMachine& m) { m.file(manifest_path(kLib2), manifest()); m.file(program(kLib2), pe()); }, "installed", true},
      {"oversized manifest", [](FakeMachine& m) { m.file(manifest_path(kLib1), manifest() + std::string(2 * 1024 * 1024, ' ')); }, "unknown"},
  };
  for (const auto& c : cases) {
    FakeMachine m;
    c.setup(m);
    auto seen = observe_steam_app(m.probe(), {kLib1, kLib2}, true, c.unreadable_list, kTool);
    EXPECT_EQ(seen.state, c.state) << c.name;
    EXPECT_TRUE(seen.client_present);
    EXPECT_EQ(seen.executable_path.has_value(), c.state == "installed") << c.name;
  }
}

TEST(SteamAppsTest, BuildIdAndClientPresence) {
  FakeMachine m;
  const std::string steam = "C:\\Program Files (x86)\\Steam";
  m.file(steam + "\\steam.exe");
  m.file(steam + "\\steamapps\\appmanifest_1068820.acf", manifest("OVR Toolkit", "4", "1068820", std::string(33, '1')));
  m.file(program(steam + "\\steamapps\\common"), pe());
  auto p = m.probe({{"HOME", ""}});
  auto seen = observe_app(p, kTool, std::nullopt);
  EXPECT_EQ(seen.state, "installed");
  EXPECT_TRUE(seen.client_present);
  EXPECT_FALSE(seen.build_id.has_value());  // 33 digits
  EXPECT_EQ(*seen.executable_path, m.native(program(steam + "\\steamapps\\common")));
  m.file(steam + "\\steamapps\\appmanifest_1068820.acf", manifest());
  EXPECT_EQ(observe_app(p, kTool, std::nullopt).build_id, "123");

  FakeMachine none;
  none.file(program("C:\\Program Files (x86)\\Steam\\steamapps\\common"), pe());
  auto fallback = observe_app(none.probe({{"HOME", ""}}), kTool, std::nullopt);
  EXPECT_FALSE(fallback.client_present);
  EXPECT_EQ(fallback.state, "incomplete");  // a program without its manifest
}

}  // namespace
}  // namespace telvo::orchestrator
