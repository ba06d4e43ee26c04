// Well-known folders of the desktop user, as the Linux stand-ins for the system's Windows
// defaults: where Unity Hub installs editors and where the Creator Companion keeps its settings
// (ALCOM's settings path is project_manager's alcom_settings_path).
//
//   editors root                  $HOME/Unity/Hub/Editor
//   Creator Companion settings    ${XDG_DATA_HOME:-$HOME/.local/share}/VRChatCreatorCompanion/settings.json
//
// XDG_DATA_HOME counts only when it is an absolute path (the XDG rule). Without a home folder
// the editors root is empty and the settings list is empty. Pure functions of the
// environment; any thread.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/environment.hpp"

namespace telvo::platform {

struct KnownFolders {
  std::filesystem::path home;       // empty when unknown
  std::filesystem::path data_home;  // empty when unknown

  static KnownFolders from_environment(const EnvLookup& env);

  std::filesystem::path default_unity_editors_root() const;
  std::vector<std::filesystem::path> creator_companion_settings_candidates() const;
};

}  // namespace telvo::platform
