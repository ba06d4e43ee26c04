#include "orchestrator/environment/environment_probe.hpp"

#include <gtest/gtest.h>

#include "orchestrator/environment/fake_machine.hpp"

namespace telvo::orchestrator {
namespace environment_probe_posix_test {

using Env = std::map<std::string, std::string, std::less<>>;

EnvironmentProbe linux_probe_of(Env env) {
  return new_environment_probe(EnvironmentProbeInputs{platform::fixed_environment(std::move(env)), nullptr, {}, {}});
}

TEST(EnvironmentProbePosixTest, LinuxHomeAddsTheLinuxPlacesAndInvalidUnicodeCountsAsUnset) {
  auto p = linux_probe_of({{"USERPROFILE", "C:\\Users\\\xff"}, {"HOME", "/home/u"}, {"PATH", ""}});
  EXPECT_EQ(p.home_dir, "/home/u");
  EXPECT_EQ(p.local_low_dir, "/home/u/AppData/LocalLow");
  EXPECT_EQ(p.steam_root_candidates,
            (std::vector<std::string>{"C:\\Program Files (x86)\\Steam", "/home/u/.local/share/Steam",
                                      "/home/u/.steam/steam",
                                      "/home/u/.var/app/com.valvesoftware.Steam/.local/share/Steam"}));
  EXPECT_EQ(p.steam_common_fallbacks.back(), "/home/u/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/common");
  EXPECT_EQ(p.openvr_paths_files.back(), "/home/u/.config/openvr/openvrpaths.vrpath");
  EXPECT_EQ(p.vcc_settings_files.size(), 3u);
  EXPECT_EQ(p.vcc_settings_files[0], "/home/u/AppData/Local/VRChatCreatorCompanion/settings.json");
  EXPECT_EQ(p.vcc_settings_files[2], "/home/u/.local/share/VRChatCreatorCompanion/settings.json");
  EXPECT_EQ(p.vpm_cli_program, "");
}

TEST(EnvironmentProbePosixTest, VpmToolIsResolvedOnceThroughAbsolutePathEntries) {
  telvo::testing::TempDir dir;
  auto tool = dir / "vpm";
  std::ofstream(tool) << "#!/bin/sh\n";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  auto p = linux_probe_of({{"PATH", ".:relative:" + dir.path().string()}});
  EXPECT_EQ(p.vpm_cli_program, tool.string());
}

TEST(EnvironmentProbePosixTest, NativePathsMapToThemselves) {
  testing::FakeMachine m;
  auto p = m.probe();
  EXPECT_EQ(path_kind(p, (m.home()).string()), PathKind::directory);
}

}  // namespace environment_probe_posix_test
}  // namespace telvo::orchestrator
