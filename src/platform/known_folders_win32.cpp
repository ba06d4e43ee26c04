#include "platform/known_folders.hpp"

#include "core/utf16.hpp"
#include "core/utf8.hpp"

namespace telvo::platform {
namespace {

// A folder variable that is set, valid Unicode and absolute.
std::filesystem::path folder_variable(const EnvLookup& env, EnvName name) {
  auto value = env(name);
  if (!value || !core::is_valid_utf8(*value) || !is_absolute_path(*value)) return {};
  return core::path_from_utf8(*value);
}

std::filesystem::path or_below_home(const std::filesystem::path& folder, const std::filesystem::path& home,
                                    std::string_view name) {
  if (!folder.empty() || home.empty()) return folder;
  return home / "AppData" / core::path_from_utf8(std::string(name));
}

}  // namespace

KnownFolders KnownFolders::from_environment(const EnvLookup& env) {
  KnownFolders folders;
  folders.home = folder_variable(env, "USERPROFILE");
  if (folders.home.empty()) folders.home = folder_variable(env, "HOME");
  folders.data_home = folder_variable(env, "LOCALAPPDATA");
  folders.config_home = folder_variable(env, "APPDATA");
  return folders;
}

std::filesystem::path KnownFolders::default_unity_editors_root() const {
  return L"C:\\Program Files\\Unity\\Hub\\Editor";
}

std::vector<std::filesystem::path> KnownFolders::creator_companion_settings_candidates() const {
  std::vector<std::filesystem::path> out;
  for (const auto& base : {or_below_home(data_home, home, "Local"), or_below_home(config_home, home, "Roaming")})
    if (!base.empty()) out.push_back(base / "VRChatCreatorCompanion" / "settings.json");
  return out;
}

// The probe's Windows candidates name these places; there are no Linux ones to add.
std::vector<std::filesystem::path> KnownFolders::steam_root_candidates() const { return {}; }
std::vector<std::filesystem::path> KnownFolders::openvr_paths_files() const { return {}; }
std::vector<std::filesystem::path> KnownFolders::openxr_active_runtime_files() const { return {}; }
std::vector<std::filesystem::path> KnownFolders::unity_hub_programs() const { return {}; }

}  // namespace telvo::platform
