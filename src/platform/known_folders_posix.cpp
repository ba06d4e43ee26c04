#include "platform/known_folders.hpp"

#include "core/utf16.hpp"

namespace telvo::platform {

KnownFolders KnownFolders::from_environment(const EnvLookup& env) {
  KnownFolders folders;
  if (auto home = env("HOME"); home && is_absolute_path(*home)) folders.home = core::path_from_utf8(*home);
  if (auto data = env("XDG_DATA_HOME"); data && is_absolute_path(*data)) {
    folders.data_home = core::path_from_utf8(*data);
  } else if (!folders.home.empty()) {
    folders.data_home = folders.home / ".local" / "share";
  }
  if (auto config = env("XDG_CONFIG_HOME"); config && is_absolute_path(*config)) {
    folders.config_home = core::path_from_utf8(*config);
  } else if (!folders.home.empty()) {
    folders.config_home = folders.home / ".config";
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

std::vector<std::filesystem::path> KnownFolders::steam_root_candidates() const {
  std::vector<std::filesystem::path> out;
  if (!data_home.empty()) out.push_back(data_home / "Steam");
  if (!home.empty()) {
    out.push_back(home / ".steam" / "steam");
    out.push_back(home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam");
  }
  return out;
}

std::vector<std::filesystem::path> KnownFolders::openvr_paths_files() const {
  if (config_home.empty()) return {};
  return {config_home / "openvr" / "openvrpaths.vrpath"};
}

std::vector<std::filesystem::path> KnownFolders::openxr_active_runtime_files() const {
  std::vector<std::filesystem::path> out;
  if (!config_home.empty()) out.push_back(config_home / "openxr" / "1" / "active_runtime.json");
  out.push_back("/etc/xdg/openxr/1/active_runtime.json");
  return out;
}

std::vector<std::filesystem::path> KnownFolders::unity_hub_programs() const { return {"/opt/unityhub/unityhub"}; }

}  // namespace telvo::platform
