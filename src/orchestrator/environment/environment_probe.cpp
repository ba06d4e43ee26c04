#include "orchestrator/environment/environment_probe.hpp"

#include <algorithm>
#include <cerrno>

#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/path_compare.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "core/json_text_reader.hpp"

namespace telvo::orchestrator {
namespace {

using platform::RegistryHive;

// A variable that is set and valid UTF-8.
std::optional<std::string> env_variable(const platform::EnvLookup& env, platform::EnvName name) {
  auto value = env(name);
  if (!value || !core::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// Plain concatenation of a Windows suffix; on a POSIX base its separators become '/'.
std::string followed_by(std::string_view base, std::string_view suffix) {
  std::string tail(suffix);
  if (!base.empty() && base.front() == '/') std::replace(tail.begin(), tail.end(), '\\', '/');
  return std::string(base) + tail;
}

std::string join(std::string_view base, std::initializer_list<std::string_view> names) {
  std::string out(base);
  for (auto name : names) out = platform::join_path_text(out, name);
  return out;
}

void keep_absolute(std::vector<std::string>& list) {
  std::erase_if(list, [](const std::string& text) { return !is_absolute_candidate(text); });
}

// The system's own places after the product's; one that is listed already (Windows names the
// product's places itself) is not repeated.
void append_native(std::vector<std::string>& list, const std::vector<std::filesystem::path>& paths,
                   std::string_view suffix = {}) {
  for (const auto& p : paths) {
    std::string text = suffix.empty() ? platform::path_text(p)
                                      : platform::path_text(p / core::path_from_utf8(std::string(suffix)));
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
  }
}

bool has_drive_separator(std::string_view text) { return text.empty() || text.front() != '/'; }

std::vector<std::string_view> probe_path_components(std::string_view text) {
  std::vector<std::string_view> out;
  const bool windows = has_drive_separator(text);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool sep = i == text.size() || text[i] == '/' || (windows && text[i] == '\\');
    if (!sep) continue;
    if (i > start) out.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

}  // namespace

std::string registry_key_text(const RegistryKeyRef& key) {
  return std::string(platform::registry_hive_short_name(key.hive)) + "\\" + key.key;
}

bool is_absolute_candidate(std::string_view text) {
  if (platform::is_drive_path(text)) return true;
  if (text.size() >= 3 && text[0] == '\\' && text[1] == '\\' && text[2] != '\\') return true;
  return !text.empty() && text.front() == '/';
}

VrRuntimeInstallDirs default_vr_runtime_dirs(const platform::EnvLookup& env) {
  const std::string user = env_variable(env, "LOCALAPPDATA").value_or(env_variable(env, "HOME").value_or(""));
  const std::string programs = env_variable(env, "ProgramFiles").value_or("C:\\Program Files");
  VrRuntimeInstallDirs d;
  d.oculus = {join(user, {"Oculus"}), join(programs, {"Oculus"})};
  d.pico_connect = {join(programs, {"PICO Connect"}), join(user, {"Programs", "PICO Connect"})};
  d.vive = {join(programs, {"VIVE"})};
  d.virtual_desktop = {join(programs, {"Virtual Desktop Streamer"}), join(user, {"VirtualDesktop"})};
  d.alvr = {join(user, {"alvr"})};
  d.pimax = {join(programs, {"Pimax"})};
  d.varjo = {join(programs, {"Varjo"}), "C:\\Varjo"};
  d.hp_omnicept = {join(programs, {"HP", "HP Omnicept Runtime"}), join(programs, {"HP", "HP Omnicept SDK"})};
  for (auto* list : {&d.oculus, &d.pico_connect, &d.vive, &d.virtual_desktop, &d.alvr, &d.pimax, &d.varjo,
                     &d.hp_omnicept})
    keep_absolute(*list);
  return d;
}

EnvironmentProbe new_environment_probe(const EnvironmentProbeInputs& inputs) {
  const platform::EnvLookup& env = inputs.env;
  const auto folders = platform::KnownFolders::from_environment(env);
  EnvironmentProbe p;
  p.home_dir = env_variable(env, "USERPROFILE").value_or(env_variable(env, "HOME").value_or(""));
  const std::string local = env_variable(env, "LOCALAPPDATA").value_or(followed_by(p.home_dir, "\\AppData\\Local"));
  const std::string roaming = env_variable(env, "APPDATA").value_or(followed_by(p.home_dir, "\\AppData\\Roaming"));
  p.local_low_dir = followed_by(p.home_dir, "\\AppData\\LocalLow");
  if (!is_absolute_candidate(p.local_low_dir)) p.local_low_dir.clear();

  p.steam_root_candidates = {"C:\\Program Files (x86)\\Steam"};
  append_native(p.steam_root_candidates, folders.steam_root_candidates());
  p.steam_common_fallbacks = {"C:\\Program Files (x86)\\Steam\\steamapps\\common"};
  append_native(p.steam_common_fallbacks, folders.steam_root_candidates(), "steamapps/common");
  p.unity_hub_exe_candidates = {followed_by(local, "\\Programs\\Unity Hub\\Unity Hub.exe"),
                                "C:\\Program Files\\Unity Hub\\Unity Hub.exe"};
  append_native(p.unity_hub_exe_candidates, folders.unity_hub_programs());
  const std::string hub_key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Unity Technologies - Hub";
  p.unity_hub_uninstall_keys = {
      {RegistryHive::CurrentUser, hub_key},
      {RegistryHive::LocalMachine, hub_key},
      {RegistryHive::LocalMachine,
       "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Unity Technologies - Hub"}};
  p.unity_editor_root = inputs.unity_editor_root.value_or("C:\\Program Files\\Unity\\Hub\\Editor");
  if (auto vpm = platform::find_program_on_path(kVpmCliName, env)) p.vpm_cli_program = platform::path_text(*vpm);
  p.network_check_endpoints = {std::string(kNetworkCheckEndpoint)};
  p.openvr_paths_files = {join(local, {"openvr", "openvrpaths.vrpath"})};
  append_native(p.openvr_paths_files, folders.openvr_paths_files());
  append_native(p.openxr_runtime_files, folders.openxr_active_runtime_files());
  p.vcc_settings_files = {join(local, {"VRChatCreatorCompanion", "settings.json"}),
                          join(roaming, {"VRChatCreatorCompanion", "settings.json"})};
  append_native(p.vcc_settings_files, folders.creator_companion_settings_candidates());
  p.vr_runtime_dirs = default_vr_runtime_dirs(env);
  for (auto* list : {&p.steam_root_candidates, &p.steam_common_fallbacks, &p.unity_hub_exe_candidates,
                     &p.openvr_paths_files, &p.openxr_runtime_files, &p.vcc_settings_files})
    keep_absolute(*list);
  p.registry = inputs.registry ? inputs.registry : platform::empty_registry_source();
  p.paths = inputs.paths;
  return p;
}

std::optional<std::filesystem::path> native_path(const EnvironmentProbe& probe, std::string_view text) {
  return probe.paths.to_native(text);
}

PathKind path_kind(const EnvironmentProbe& probe, std::string_view text) {
  auto native = native_path(probe, text);
  if (!native) return PathKind::missing;
  auto status = core::file_status(*native);
  if (!status) {
    // A name that cannot exist (a file as a folder, a link loop, an invalid name) names nothing.
    const int code = status.error().os_code;
    const bool nothing = status.error().is_not_found() || code == ENOTDIR || code == ELOOP || code == ENAMETOOLONG ||
                         code == EINVAL;
    return nothing ? PathKind::missing : PathKind::unreadable;
  }
  // A link below the drive root must not lead out of it.
  if (platform::is_drive_path(text) && probe.paths.drive_root()) {
    const auto real = core::canonical_path(*native);
    const auto root = core::canonical_path(*probe.paths.drive_root());
    if (!real || !root || !core::path_within_by_components(*real, *root)) return PathKind::missing;
  }
  if (status->type == core::EntryType::File) return PathKind::file;
  if (status->type == core::EntryType::Directory) return PathKind::directory;
  return PathKind::other;
}

bool same_path_text(std::string_view a, std::string_view b) {
  if (has_drive_separator(a) != has_drive_separator(b)) return false;
  return probe_path_components(a) == probe_path_components(b);
}

std::optional<std::string> parent_path_text(std::string_view text) {
  const bool windows = has_drive_separator(text);
  while (!text.empty() && (text.back() == '/' || (windows && text.back() == '\\'))) text.remove_suffix(1);
  auto cut = windows ? text.find_last_of("\\/") : text.rfind('/');
  if (cut == std::string_view::npos) return std::nullopt;
  if (cut == 0) return std::string("/");
  std::string parent(text.substr(0, cut));
  if (parent.size() == 2 && parent[1] == ':') parent += '\\';  // "C:" is the drive's root "C:\"
  return parent;
}

}  // namespace telvo::orchestrator
