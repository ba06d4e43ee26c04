// Play software detection: Steam (the registry's install folder, else the first candidate that
// is a folder; its libraries from steamapps/libraryfolders.vdf), VRChat and other programs in a
// Steam library, and programs recognised by one of several install folders. Each detector gives
// one check record of the play zone, "detected" or "not_detected"; it starts nothing and looks at
// no process. Nothing is cached: every call reads the registry and the disk afresh.
//
// Pure reads through the probe; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "orchestrator/environment/environment_probe.hpp"
#include "orchestrator/overlay_cards.hpp"

namespace telvo::orchestrator {

struct SteamInstallation {
  std::string install_folder;
  std::vector<std::string> library_roots;  // the "steamapps/common" folders, the install's own first
};

inline constexpr std::string_view kSteamRegistryKey = "SOFTWARE\\WOW6432Node\\Valve\\Steam";

// A Steam text file (library list, app manifest) read whole: at most 2 MiB ("oversized Steam
// metadata" beyond), valid UTF-8 ("invalid Steam metadata" otherwise); never a FIFO or device.
Result<std::string, core::IoError> read_steam_metadata(const EnvironmentProbe& probe, std::string_view path);

// The library folders named by "path" lines of libraryfolders.vdf, in file order.
std::vector<std::string> parse_library_folder_lines(std::string_view text);

std::optional<SteamInstallation> find_steam_library_folders(const EnvironmentProbe& probe);

EnvironmentCheckItemV1 detect_steam(const EnvironmentProbe& probe);
EnvironmentCheckItemV1 detect_vrchat(const EnvironmentProbe& probe);
EnvironmentCheckItemV1 detect_steam_app_folder(const EnvironmentProbe& probe, std::string_view check_id,
                                               std::string_view folder_name);
EnvironmentCheckItemV1 detect_first_existing_candidate(const EnvironmentProbe& probe, std::string_view check_id,
                                                       const std::vector<std::string>& candidates);

// "steam", "vrchat", "steamvr", "pico_runtime", "unity_hub", always in this order.
std::vector<EnvironmentCheckItemV1> read_play_software_facts(const EnvironmentProbe& probe);

}  // namespace telvo::orchestrator
