// The well-known places every environment detector looks in, gathered once: folders derived
// from the user's environment variables, default install paths, registry keys to try, and the
// shared registry source and path mapper.
//
// Candidates are texts. The Windows places are kept as the product writes them (home from
// USERPROFILE, else HOME; local from LOCALAPPDATA, else home followed by "\AppData\Local";
// roaming from APPDATA, else home followed by "\AppData\Roaming"; programs from ProgramFiles,
// else "C:\Program Files"); on Linux the Linux counterparts of the play software are added after
// them (platform/known_folders.hpp). A "followed by" suffix takes '/' separators on a POSIX home.
// Every list is walked in order, so the order is part of the behaviour. A candidate that is not
// absolute (built from an unset or empty variable) is dropped: it would be resolved against the
// working directory. Existence checks go through the path mapper (platform/path_mapper.hpp): on
// Windows a drive path is the file itself, on Linux it is found only below a configured drive
// root, and a link there that leads out of the drive root counts as nothing.
//
// Built once on the main thread; copied into the services that use it and only read after that.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "platform/path_mapper.hpp"
#include "platform/registry_source.hpp"

namespace telvo::orchestrator {

struct VrRuntimeInstallDirs {
  std::vector<std::string> oculus, pico_connect, vive, virtual_desktop, alvr, pimax, varjo, hp_omnicept;
};

struct RegistryKeyRef {
  platform::RegistryHive hive = platform::RegistryHive::LocalMachine;
  std::string key;
};

// "HKLM\<key>" or "HKCU\<key>".
std::string registry_key_text(const RegistryKeyRef& key);

struct EnvironmentProbe {
  std::string home_dir;
  std::string local_low_dir;
  std::vector<std::string> steam_root_candidates;
  std::vector<std::string> steam_common_fallbacks;
  std::vector<std::string> unity_hub_exe_candidates;
  std::vector<RegistryKeyRef> unity_hub_uninstall_keys;
  std::string unity_editor_root;
  // The standalone VPM tool, resolved once on PATH ("vpm"); empty when it is not there.
  std::string vpm_cli_program;
  std::vector<std::string> network_check_endpoints;  // "host:port"
  std::vector<std::string> openvr_paths_files;
  std::vector<std::string> openxr_runtime_files;  // Linux: the active runtime's manifest itself
  std::vector<std::string> vcc_settings_files;
  VrRuntimeInstallDirs vr_runtime_dirs;
  std::shared_ptr<const platform::RegistrySource> registry;
  platform::PathMapper paths;
};

// The standalone VPM tool's program name.
inline constexpr std::string_view kVpmCliName = "vpm";
// The host of the snapshot's reachability check.
inline constexpr std::string_view kNetworkCheckEndpoint = "vrchat.com:443";

struct EnvironmentProbeInputs {
  platform::EnvLookup env;
  std::shared_ptr<const platform::RegistrySource> registry;  // none: the empty source
  platform::PathMapper paths;
  std::optional<std::string> unity_editor_root;  // the configured editors root, if any
};

EnvironmentProbe new_environment_probe(const EnvironmentProbeInputs& inputs);
VrRuntimeInstallDirs default_vr_runtime_dirs(const platform::EnvLookup& env);

// A candidate text that names an absolute place: a drive path, a UNC path or a POSIX path.
bool is_absolute_candidate(std::string_view text);

// What is at a candidate, links followed.
enum class PathKind : std::uint8_t { missing, file, directory, other, unreadable };
PathKind path_kind(const EnvironmentProbe& probe, std::string_view text);
// The native path of a candidate, when it names one (see above).
std::optional<std::filesystem::path> native_path(const EnvironmentProbe& probe, std::string_view text);

// Path texts compared component by component, without case folding; '\' separates in a text
// that is not a POSIX path.
bool same_path_text(std::string_view a, std::string_view b);
// The text without its last component; none when it has no parent.
std::optional<std::string> parent_path_text(std::string_view text);

}  // namespace telvo::orchestrator
