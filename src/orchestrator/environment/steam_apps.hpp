// Whether an application that Steam installs is installed and ready, from what Steam leaves on
// disk: the app manifest "appmanifest_<id>.acf" in each library's steamapps folder, its
// "installdir", "appid", "StateFlags" and "buildid" values, and the program file below the
// install folder (a Windows executable: a regular file of at least 64 bytes beginning "MZ").
//
// State while scanning the libraries: "installed" ends the scan; "unknown" (an unreadable or
// ambiguous manifest, a foreign app id, an unexpected file error) is never replaced;
// "incomplete" (a manifest not fully installed, or a leftover install folder) replaces "missing".
// Never fails. Pure reads through the probe; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/environment/environment_probe.hpp"
#include "orchestrator/tool_descriptors.hpp"

namespace telvo::orchestrator {

struct SteamAppObservation {
  std::optional<std::filesystem::path> executable_path;  // when installed
  std::optional<std::string> build_id;                   // 1 to 32 ASCII digits
  std::string state = "missing";                         // installed, incomplete, missing, unknown
  bool client_present = false;
};

// The value of a key in Valve's key-value text: quoted strings are split at every '"'; the
// string after a key (compared without ASCII case) is its value; a key found twice with a value
// gives none.
std::optional<std::string> find_vdf_value(std::string_view text, std::string_view key);

SteamAppObservation observe_steam_app(const EnvironmentProbe& probe, const std::vector<std::string>& library_roots,
                                      bool client_present, bool library_list_unreadable,
                                      const ExternalToolDescriptor& target);

// The observation of one Steam application: the Steam installation's libraries (or the probe's
// fallback roots), whether the client is there ("steam.exe" in the install folder, or the Linux
// client program when one was found at start-up) and the app's state.
SteamAppObservation observe_app(const EnvironmentProbe& probe, const ExternalToolDescriptor& target,
                                const std::optional<std::filesystem::path>& steam_client_program);

}  // namespace telvo::orchestrator
