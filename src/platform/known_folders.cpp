#include "platform/known_folders.hpp"

namespace telvo::platform {

KnownFolders KnownFolders::from_environment(const EnvLookup& env) {
  KnownFolders folders;
  if (auto home = env("HOME"); home && is_absolute_path(*home)) folders.home = *home;
  if (auto data = env("XDG_DATA_HOME"); data && is_absolute_path(*data)) {
    folders.data_home = *data;
  } else if (!folders.home.empty()) {
    folders.data_home = folders.home / ".local" / "share";
  }
  return folders;
}

std::filesystem::path KnownFolders::default_unity_editors_root() const {
  if (home.empty()) return {};
  return home / "Unity" / "Hub" / "Editor";
}

std::vector<std::filesystem::path> KnownFolders::creator_companion_settings_candidates() const {
  if (data_home.empty()) return {};
  return {data_home / "VRChatCreatorCompanion" / "settings.json"};
}

}  // namespace telvo::platform
