#include "platform/known_folders.hpp"

#include <gtest/gtest.h>
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <optional>

#include "platform/registry_source.hpp"

namespace telvo::platform {
namespace {

using Paths = std::vector<std::filesystem::path>;

// The folder the system keeps for the user, as the system itself names it.
std::optional<std::filesystem::path> system_folder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> found;
  if (SUCCEEDED(result) && path != nullptr) found = std::filesystem::path(path);
  ::CoTaskMemFree(path);  // also after a failure
  return found;
}

TEST(KnownFoldersWin32Test, TheUsersFoldersFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::wstring home, data_home;
    Paths vcc;
  };
  const Case cases[] = {
      {{{"USERPROFILE", "C:\\Users\\A"}},
       L"C:\\Users\\A",
       L"",
       {L"C:\\Users\\A\\AppData\\Local\\VRChatCreatorCompanion\\settings.json",
        L"C:\\Users\\A\\AppData\\Roaming\\VRChatCreatorCompanion\\settings.json"}},
      {{{"USERPROFILE", "C:\\Users\\A"}, {"LOCALAPPDATA", "D:\\Local"}, {"APPDATA", "E:\\Roaming"}},
       L"C:\\Users\\A",
       L"D:\\Local",
       {L"D:\\Local\\VRChatCreatorCompanion\\settings.json", L"E:\\Roaming\\VRChatCreatorCompanion\\settings.json"}},
      // HOME stands in for USERPROFILE; relative or non-Unicode values count as unset.
      {{{"HOME", "C:\\Home"}, {"LOCALAPPDATA", "Local"}},
       L"C:\\Home",
       L"",
       {L"C:\\Home\\AppData\\Local\\VRChatCreatorCompanion\\settings.json",
        L"C:\\Home\\AppData\\Roaming\\VRChatCreatorCompanion\\settings.json"}},
      {{{"USERPROFILE", "C:\\Users\\\xff"}}, L"", L"", {}},
      {{{"APPDATA", "C:\\Roaming"}}, L"", L"", {L"C:\\Roaming\\VRChatCreatorCompanion\\settings.json"}},
  };
  for (const auto& c : cases) {
    const auto folders = KnownFolders::from_environment(fixed_environment(c.env));
    EXPECT_EQ(folders.home.native(), c.home);
    EXPECT_EQ(folders.data_home.native(), c.data_home);
    EXPECT_EQ(folders.creator_companion_settings_candidates(), c.vcc);
    // The editors root is Unity Hub's default; the Linux places have no Windows counterpart.
    EXPECT_EQ(folders.default_unity_editors_root().native(), L"C:\\Program Files\\Unity\\Hub\\Editor");
    EXPECT_EQ(folders.steam_root_candidates(), Paths{});
    EXPECT_EQ(folders.openvr_paths_files(), Paths{});
    EXPECT_EQ(folders.openxr_active_runtime_files(), Paths{});
    EXPECT_EQ(folders.unity_hub_programs(), Paths{});
  }
}

// The variables the product reads name the folders the system keeps for the user.
TEST(KnownFoldersWin32Test, TheEnvironmentNamesTheSystemsFolders) {
  const auto folders = KnownFolders::from_environment(system_environment());
  EXPECT_EQ(folders.home, system_folder(FOLDERID_Profile));
  EXPECT_EQ(folders.data_home, system_folder(FOLDERID_LocalAppData));
  EXPECT_EQ(folders.config_home, system_folder(FOLDERID_RoamingAppData));
  const auto local = system_folder(FOLDERID_LocalAppData);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(folders.creator_companion_settings_candidates().front(),
            *local / "VRChatCreatorCompanion" / "settings.json");
}

TEST(RegistrySourceWin32Test, TheSystemsRegistryIsWindowsOwn) {
  EXPECT_EQ(system_registry_source()->debug_text(), "WindowsRegistrySource");
  EXPECT_EQ(system_registry_source(), system_registry_source());
}

}  // namespace
}  // namespace telvo::platform
