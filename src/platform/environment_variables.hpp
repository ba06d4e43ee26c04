// Every environment variable the program reads, with what it is for: its configuration in one
// table. platform::EnvLookup (platform/environment.hpp) takes only names listed here, checked
// when the code is compiled, and docs/configuration.md names each of them (a test holds it to
// that). Names read by a library on the program's behalf (libcurl's proxies, the temporary
// folder) are listed too, so that the reference names everything that changes what the program
// does. Constant data; any thread.
#pragma once

#include <string_view>

namespace telvo::platform {

// Where a variable is read: on both systems, or on one of them only.
enum class VariableSystems { both, linux_only, windows_only };

struct EnvironmentVariable {
  std::string_view name;
  VariableSystems systems;
  std::string_view use;
};

inline constexpr EnvironmentVariable kEnvironmentVariables[] = {
    {"TELVO_PROVIDER_DATA", VariableSystems::both,
     "required: absolute path of the provider's data folder"},
    {"TELVO_WAREHOUSE_ROOT", VariableSystems::both,
     "absolute path of the warehouse folder (library, terms, Kelm)"},
    {"TELVO_WAREHOUSE_DEFAULT_MODE", VariableSystems::both,
     "use_original_unitypackage (default) or generate_vpm"},
    {"TELVO_UNITY_EDITOR", VariableSystems::both,
     "absolute path of the Unity editor program jobs run"},
    {"TELVO_UNITY_EDITORS_ROOT", VariableSystems::both, "folder where installed Unity editors are listed"},
    {"TELVO_PROJECT_ROOT", VariableSystems::both, "the Unity project that jobs and recipes work in"},
    {"TELVO_LEGACY_TASK_DB", VariableSystems::both, "an older task database, imported once at start-up"},
    {"TELVO_REGISTRY_FILE", VariableSystems::both,
     "a JSON file that stands in for the Windows registry"},
    {"TELVO_KELM_HANDOFF_FROM_DESKTOP", VariableSystems::both,
     "\"1\": the front end starts the Unity editor, not Kelm jobs"},
    {"UNITY_CLI_HOME", VariableSystems::both, "folder of an installed Unity CLI (its bin/unity.exe)"},
    {"PATH", VariableSystems::both, "where the Steam client and the VPM command line are looked for"},
    {"HOME", VariableSystems::both, "the user's home folder (on Windows when USERPROFILE is unset)"},
    {"USERPROFILE", VariableSystems::both, "the user's profile folder, for environment detection"},
    {"LOCALAPPDATA", VariableSystems::both,
     "the user's local application data: Creator Companion settings, Unity Hub, tools, Unity CLI"},
    {"APPDATA", VariableSystems::both, "the user's roaming application data: Creator Companion and ALCOM settings"},
    {"ProgramFiles", VariableSystems::both, "the programs folder where VR runtimes and tools are looked for"},
    {"ProgramFiles(x86)", VariableSystems::both, "the 32-bit programs folder where tools are looked for"},
    {"XDG_DATA_HOME", VariableSystems::linux_only,
     "the user's data folder (Creator Companion settings, Steam); default $HOME/.local/share"},
    {"XDG_CONFIG_HOME", VariableSystems::both,
     "the user's configuration folder (ALCOM settings when APPDATA is unset; on Linux OpenVR, OpenXR)"},
    {"XDG_RUNTIME_DIR", VariableSystems::linux_only, "folder of the lock files that stand in for named mutexes"},
    {"DISPLAY", VariableSystems::linux_only, "the X display where editor and game windows are looked for"},
    {"SSL_CERT_FILE", VariableSystems::linux_only, "certificate authorities trusted by HTTPS requests (a file)"},
    {"SSL_CERT_DIR", VariableSystems::linux_only, "certificate authorities trusted by HTTPS requests (a folder)"},
    {"HTTPS_PROXY", VariableSystems::both, "proxy of HTTPS requests (libcurl) and of the network check"},
    {"https_proxy", VariableSystems::both, "as HTTPS_PROXY"},
    {"ALL_PROXY", VariableSystems::both, "proxy of every request when HTTPS_PROXY is unset"},
    {"all_proxy", VariableSystems::both, "as ALL_PROXY"},
    {"NO_PROXY", VariableSystems::both, "hosts reached without the proxy"},
    {"no_proxy", VariableSystems::both, "as NO_PROXY"},
    {"TMPDIR", VariableSystems::linux_only, "temporary folder (VPM previews, SQLite, large answers); default /tmp"},
    {"SQLITE_TMPDIR", VariableSystems::linux_only, "SQLite's temporary folder, before TMPDIR"},
    {"TMP", VariableSystems::windows_only, "temporary folder (VPM previews, large answers), read by Windows before TEMP"},
    {"TEMP", VariableSystems::windows_only, "temporary folder when TMP is unset"},
};

// Whether `name` is one of the table's names, exactly as spelled there.
constexpr bool is_listed_environment_variable(std::string_view name) {
  for (const EnvironmentVariable& variable : kEnvironmentVariables) {
    if (variable.name == name) return true;
  }
  return false;
}

}  // namespace telvo::platform
