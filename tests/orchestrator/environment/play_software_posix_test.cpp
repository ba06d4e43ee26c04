#include "orchestrator/environment/play_software.hpp"

#include <gtest/gtest.h>

#include "core/json_write.hpp"
#include "orchestrator/environment/fake_machine.hpp"

namespace telvo::orchestrator {
namespace play_software_posix_test {

using testing::FakeMachine;

TEST(PlaySoftwarePosixTest, LinuxSteamAndBadLibraryFiles) {
  FakeMachine m;
  const std::string steam = (m.home() / ".local/share/Steam").string();
  m.folder(steam + "/steamapps/common/SteamVR");
  m.file(steam + "/steamapps/libraryfolders.vdf", "\"path\" \"/lib/a\"\n\xff");  // not UTF-8: ignored
  auto p = m.probe();
  auto found = find_steam_library_folders(p);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->install_folder, steam);
  EXPECT_EQ(found->library_roots, std::vector<std::string>{steam + "/steamapps/common"});
  EXPECT_EQ(detect_steam_app_folder(p, "steamvr", "SteamVR").facts.get("root")->as_string(),
            steam + "/steamapps/common/SteamVR");
  m.file(steam + "/steamapps/libraryfolders.vdf", "\"path\" \"/lib/b\"\n" + std::string(2 * 1024 * 1024, ' '));
  EXPECT_EQ(find_steam_library_folders(p)->library_roots.size(), 1u);  // over 2 MiB: ignored
  m.file(steam + "/steamapps/libraryfolders.vdf", "\"path\" \"/lib/c\"\n");
  EXPECT_EQ(find_steam_library_folders(p)->library_roots.back(), "/lib/c/steamapps/common");
}

}  // namespace play_software_posix_test
}  // namespace telvo::orchestrator
