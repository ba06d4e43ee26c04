#include "orchestrator/environment/environment_probe.hpp"

#include <gtest/gtest.h>

#include "orchestrator/environment/fake_machine.hpp"
#include "support/system_limits.hpp"

namespace telvo::orchestrator {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

EnvironmentProbe probe_of(Env env) {
  return new_environment_probe(EnvironmentProbeInputs{platform::fixed_environment(std::move(env)), nullptr, {}, {}});
}

// The product's candidates followed by this system's own places (Linux's; none on Windows).
std::vector<std::string> then_system_places(std::vector<std::string> list,
                                            const std::vector<std::filesystem::path>& places) {
  for (const auto& place : places) list.push_back(platform::path_text(place));
  return list;
}

platform::KnownFolders folders_of(Env env) { return platform::KnownFolders::from_environment(platform::fixed_environment(std::move(env))); }

TEST(EnvironmentProbeTest, WindowsBaseFoldersAndCandidates) {
  auto p = probe_of({{"USERPROFILE", "C:\\Users\\A"}});
  const auto folders = folders_of({{"USERPROFILE", "C:\\Users\\A"}});
  EXPECT_EQ(p.home_dir, "C:\\Users\\A");
  EXPECT_EQ(p.local_low_dir, "C:\\Users\\A\\AppData\\LocalLow");
  EXPECT_EQ(p.unity_hub_exe_candidates,
            then_system_places({"C:\\Users\\A\\AppData\\Local\\Programs\\Unity Hub\\Unity Hub.exe",
                                "C:\\Program Files\\Unity Hub\\Unity Hub.exe"},
                               folders.unity_hub_programs()));
  EXPECT_EQ(p.vcc_settings_files,
            (std::vector<std::string>{"C:\\Users\\A\\AppData\\Local\\VRChatCreatorCompanion\\settings.json",
                                      "C:\\Users\\A\\AppData\\Roaming\\VRChatCreatorCompanion\\settings.json"}));
  EXPECT_EQ(p.openvr_paths_files, std::vector<std::string>{"C:\\Users\\A\\AppData\\Local\\openvr\\openvrpaths.vrpath"});
  EXPECT_EQ(p.steam_root_candidates, std::vector<std::string>{"C:\\Program Files (x86)\\Steam"});
  EXPECT_EQ(p.steam_common_fallbacks, std::vector<std::string>{"C:\\Program Files (x86)\\Steam\\steamapps\\common"});
  ASSERT_EQ(p.unity_hub_uninstall_keys.size(), 3u);
  EXPECT_EQ(registry_key_text(p.unity_hub_uninstall_keys[0]),
            "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Unity Technologies - Hub");
  EXPECT_EQ(registry_key_text(p.unity_hub_uninstall_keys[2]),
            "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Unity Technologies - Hub");
  EXPECT_EQ(p.unity_editor_root, "C:\\Program Files\\Unity\\Hub\\Editor");
  EXPECT_EQ(p.network_check_endpoints, std::vector<std::string>{"vrchat.com:443"});
  EXPECT_EQ(p.registry->debug_text(), "EmptyRegistrySource");
}

TEST(EnvironmentProbeTest, RelativeCandidatesFromUnsetVariablesAreDropped) {
  auto p = probe_of({});
  const auto folders = folders_of({});
  EXPECT_EQ(p.home_dir, "");
  EXPECT_EQ(p.local_low_dir, "");  // "\AppData\LocalLow" would name the working folder's drive
  EXPECT_EQ(p.unity_hub_exe_candidates,
            then_system_places({"C:\\Program Files\\Unity Hub\\Unity Hub.exe"}, folders.unity_hub_programs()));
  EXPECT_TRUE(p.vcc_settings_files.empty());
  EXPECT_EQ(p.vr_runtime_dirs.oculus, std::vector<std::string>{"C:\\Program Files\\Oculus"});
  EXPECT_TRUE(p.vr_runtime_dirs.alvr.empty());
  EXPECT_EQ(p.openxr_runtime_files, then_system_places({}, folders.openxr_active_runtime_files()));
}

TEST(EnvironmentProbeTest, VrRuntimeFoldersFollowLocalAppDataHomeAndProgramFiles) {
  auto home = default_vr_runtime_dirs(platform::fixed_environment({{"HOME", "C:\\Home"}}));
  EXPECT_EQ(home.oculus, (std::vector<std::string>{"C:\\Home\\Oculus", "C:\\Program Files\\Oculus"}));
  auto apps = default_vr_runtime_dirs(
      platform::fixed_environment({{"ProgramFiles", "D:\\Apps"}, {"LOCALAPPDATA", "C:\\U\\Local"}}));
  EXPECT_EQ(apps.pico_connect, (std::vector<std::string>{"D:\\Apps\\PICO Connect", "C:\\U\\Local\\Programs\\PICO Connect"}));
  EXPECT_EQ(apps.varjo, (std::vector<std::string>{"D:\\Apps\\Varjo", "C:\\Varjo"}));
  EXPECT_EQ(apps.hp_omnicept,
            (std::vector<std::string>{"D:\\Apps\\HP\\HP Omnicept Runtime", "D:\\Apps\\HP\\HP Omnicept SDK"}));
  EXPECT_EQ(apps.virtual_desktop,
            (std::vector<std::string>{"D:\\Apps\\Virtual Desktop Streamer", "C:\\U\\Local\\VirtualDesktop"}));
}

TEST(EnvironmentProbeTest, PathTexts) {
  EXPECT_TRUE(same_path_text("D:\\SteamLibrary\\steamapps\\common", "D:/SteamLibrary//steamapps/common/"));
  EXPECT_FALSE(same_path_text("D:\\A", "d:\\A"));
  EXPECT_FALSE(same_path_text("/a/b", "/a/B"));
  EXPECT_EQ(parent_path_text("D:\\Lib\\steamapps\\common"), "D:\\Lib\\steamapps");
  EXPECT_EQ(parent_path_text("C:\\common"), "C:\\");
  EXPECT_EQ(parent_path_text("/x/steamapps/common/"), "/x/steamapps");
  EXPECT_EQ(parent_path_text("common"), std::nullopt);
  EXPECT_TRUE(is_absolute_candidate("\\\\server\\share"));
  EXPECT_FALSE(is_absolute_candidate("\\AppData"));
}

TEST(EnvironmentProbeTest, PathKindsThroughTheMapperAndLinksLeavingTheDriveRoot) {
  TELVO_SKIP_WITHOUT_SYMLINKS();
  testing::FakeMachine m;
  m.file("C:\\a\\file.txt");
  m.folder("C:\\a\\dir");
  std::filesystem::create_symlink(m.root() / "home", m.native("C:\\a\\out"));
  std::filesystem::create_symlink(m.native("C:\\a\\dir"), m.native("C:\\a\\in"));
  auto p = m.probe();
  EXPECT_EQ(path_kind(p, "C:\\a\\file.txt"), PathKind::file);
  EXPECT_EQ(path_kind(p, "c:/a/dir"), PathKind::directory);
  EXPECT_EQ(path_kind(p, "C:\\a\\in"), PathKind::directory);
  EXPECT_EQ(path_kind(p, "C:\\a\\out"), PathKind::missing);
  EXPECT_EQ(path_kind(p, "C:\\a\\none"), PathKind::missing);
  EXPECT_EQ(path_kind(p, "relative"), PathKind::missing);
}

}  // namespace
}  // namespace telvo::orchestrator
