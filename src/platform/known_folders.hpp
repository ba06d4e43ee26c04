// Well-known folders of the desktop user, and the places below them that the system's defaults
// use beside the candidates the environment probe spells as the Windows product does.
//
// On Linux they are the stand-ins for the Windows defaults: where Unity Hub installs editors,
// where the Creator Companion keeps its settings (ALCOM's settings path is project_manager's
// alcom_settings_path), and where the play software the environment detection looks for lives.
//
//   home                          $HOME
//   data_home                     ${XDG_DATA_HOME:-$HOME/.local/share}
//   config_home                   ${XDG_CONFIG_HOME:-$HOME/.config}
//   editors root                  $HOME/Unity/Hub/Editor
//   Creator Companion settings    <data_home>/VRChatCreatorCompanion/settings.json
//   Steam installations           <data_home>/Steam, $HOME/.steam/steam,
//                                 $HOME/.var/app/com.valvesoftware.Steam/.local/share/Steam (Flatpak)
//   SteamVR's runtime paths       <config_home>/openvr/openvrpaths.vrpath
//   the active OpenXR runtime     <config_home>/openxr/1/active_runtime.json,
//                                 /etc/xdg/openxr/1/active_runtime.json
//   Unity Hub                     /opt/unityhub/unityhub
//
// XDG_DATA_HOME and XDG_CONFIG_HOME count only when they are absolute paths (the XDG rule).
//
// On Windows the folders are the user's own, named by the environment as the product reads them:
//
//   home                          %USERPROFILE%, else %HOME%
//   data_home                     %LOCALAPPDATA% (the provider data default lies below it)
//   config_home                   %APPDATA%
//   editors root                  C:\Program Files\Unity\Hub\Editor
//   Creator Companion settings    <local>\VRChatCreatorCompanion\settings.json, then
//                                 <roaming>\VRChatCreatorCompanion\settings.json, where local is
//                                 data_home, else <home>\AppData\Local, and roaming is config_home,
//                                 else <home>\AppData\Roaming
//   the Linux places              none: the probe's Windows candidates are the real places
//
// A variable counts only when it is set, valid Unicode and absolute. Without a home folder the
// places below it are left out.
//
// Pure functions of the environment; any thread.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/environment.hpp"

namespace telvo::platform {

struct KnownFolders {
  std::filesystem::path home;         // empty when unknown
  std::filesystem::path data_home;    // empty when unknown
  std::filesystem::path config_home;  // empty when unknown

  static KnownFolders from_environment(const EnvLookup& env);

  std::filesystem::path default_unity_editors_root() const;
  std::vector<std::filesystem::path> creator_companion_settings_candidates() const;
  std::vector<std::filesystem::path> steam_root_candidates() const;
  std::vector<std::filesystem::path> openvr_paths_files() const;
  std::vector<std::filesystem::path> openxr_active_runtime_files() const;
  std::vector<std::filesystem::path> unity_hub_programs() const;
};

}  // namespace telvo::platform
