#include "orchestrator/environment/play_software.hpp"

#include "core/utf8.hpp"
#include "core/fs.hpp"
#include "core/json_text_reader.hpp"
#include "core/unicode_text.hpp"
#include "orchestrator/environment/check_items.hpp"
#include "orchestrator/environment/unity_hub.hpp"

namespace telvo::orchestrator {
namespace {

using platform::join_path_text;

constexpr std::uint64_t kMaxSteamMetadata = 2 * 1024 * 1024;

std::string common_root(std::string_view folder) {
  return join_path_text(join_path_text(folder, "steamapps"), "common");
}

// The library roots searched for Steam applications.
std::vector<std::string> search_roots(const EnvironmentProbe& probe) {
  if (auto steam = find_steam_library_folders(probe)) return steam->library_roots;
  return probe.steam_common_fallbacks;
}

}  // namespace

Result<std::string, core::IoError> read_steam_metadata(const EnvironmentProbe& probe, std::string_view path) {
  auto native = native_path(probe, path);
  if (!native) return unexpected(core::IoError::from_errno(ENOENT));
  auto text = core::read_file(*native, kMaxSteamMetadata);
  if (!text) {
    if (text.error().kind == core::IoErrc::TooLarge)
      return unexpected(core::IoError::of(core::IoErrc::InvalidData, "oversized Steam metadata"));
    return unexpected(text.error());
  }
  if (!core::is_valid_utf8(*text)) return unexpected(core::IoError::of(core::IoErrc::InvalidData, "invalid Steam metadata"));
  return text;
}

std::vector<std::string> parse_library_folder_lines(std::string_view text) {
  std::vector<std::string> folders;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = core::trim_unicode_white_space(line);
    if (line.size() < 6 || !line.starts_with("\"path\"")) continue;
    std::string_view value = core::trim_unicode_white_space(line.substr(6));
    if (value.empty()) continue;
    if (value.front() == '"' && value.size() >= 2 && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
      if (value.empty()) continue;
    }
    std::string folder;
    for (std::size_t i = 0; i < value.size(); ++i) {
      folder += value[i];
      if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
    }
    folders.push_back(std::move(folder));
  }
  return folders;
}

std::optional<SteamInstallation> find_steam_library_folders(const EnvironmentProbe& probe) {
  std::optional<std::string> install;
  if (auto path = probe.registry->read_registry_string(platform::RegistryHive::LocalMachine, kSteamRegistryKey,
                                                       "InstallPath");
      path && path_kind(probe, *path) == PathKind::directory)
    install = *path;
  for (std::size_t i = 0; !install && i < probe.steam_root_candidates.size(); ++i)
    if (path_kind(probe, probe.steam_root_candidates[i]) == PathKind::directory) install = probe.steam_root_candidates[i];
  if (!install) return std::nullopt;

  SteamInstallation steam;
  steam.install_folder = *install;
  steam.library_roots.push_back(common_root(*install));
  auto text = read_steam_metadata(probe, join_path_text(join_path_text(*install, "steamapps"), "libraryfolders.vdf"));
  if (!text) return steam;
  for (const auto& folder : parse_library_folder_lines(*text)) {
    std::string root = common_root(folder);
    bool known = false;
    for (const auto& r : steam.library_roots) known = known || same_path_text(r, root);
    if (!known) steam.library_roots.push_back(std::move(root));
  }
  return steam;
}

EnvironmentCheckItemV1 detect_steam(const EnvironmentProbe& probe) {
  json::Object facts;
  if (auto steam = find_steam_library_folders(probe)) {
    facts.insert("path", text_value(steam->install_folder));
    facts.insert("libraryRoots", text_array(steam->library_roots));
    return make_check_item("steam", EnvironmentZone::play, DetectionPresence::detected, std::move(facts));
  }
  facts.insert("registryKey", text_value("HKLM\\" + std::string(kSteamRegistryKey) + ":InstallPath"));
  facts.insert("searchedCandidates", text_array(probe.steam_root_candidates));
  return make_check_item("steam", EnvironmentZone::play, DetectionPresence::not_detected, std::move(facts));
}

EnvironmentCheckItemV1 detect_vrchat(const EnvironmentProbe& probe) {
  const auto roots = search_roots(probe);
  json::Object facts;
  for (const auto& root : roots) {
    std::string exe = join_path_text(join_path_text(root, "VRChat"), "VRChat.exe");
    if (path_kind(probe, exe) == PathKind::file) {
      facts.insert("exe", text_value(exe));
      return make_check_item("vrchat", EnvironmentZone::play, DetectionPresence::detected, std::move(facts));
    }
  }
  facts.insert("searchedRoots", text_array(roots));
  return make_check_item("vrchat", EnvironmentZone::play, DetectionPresence::not_detected, std::move(facts));
}

EnvironmentCheckItemV1 detect_steam_app_folder(const EnvironmentProbe& probe, std::string_view check_id,
                                               std::string_view folder_name) {
  const auto roots = search_roots(probe);
  json::Object facts;
  for (const auto& root : roots) {
    std::string folder = join_path_text(root, folder_name);
    if (path_kind(probe, folder) == PathKind::directory) {
      facts.insert("root", text_value(folder));
      return make_check_item(check_id, EnvironmentZone::play, DetectionPresence::detected, std::move(facts));
    }
  }
  facts.insert("searchedRoots", text_array(roots));
  return make_check_item(check_id, EnvironmentZone::play, DetectionPresence::not_detected, std::move(facts));
}

EnvironmentCheckItemV1 detect_first_existing_candidate(const EnvironmentProbe& probe, std::string_view check_id,
                                                       const std::vector<std::string>& candidates) {
  json::Object facts;
  for (const auto& candidate : candidates) {
    const PathKind kind = path_kind(probe, candidate);
    if (kind == PathKind::file || kind == PathKind::directory || kind == PathKind::other) {
      facts.insert("root", text_value(candidate));
      facts.insert("searchedCandidates", text_array(candidates));
      return make_check_item(check_id, EnvironmentZone::play, DetectionPresence::detected, std::move(facts));
    }
  }
  facts.insert("searchedCandidates", text_array(candidates));
  return make_check_item(check_id, EnvironmentZone::play, DetectionPresence::not_detected, std::move(facts));
}

std::vector<EnvironmentCheckItemV1> read_play_software_facts(const EnvironmentProbe& probe) {
  std::vector<EnvironmentCheckItemV1> items;
  items.push_back(detect_steam(probe));
  items.push_back(detect_vrchat(probe));
  items.push_back(detect_steam_app_folder(probe, "steamvr", "SteamVR"));
  items.push_back(detect_first_existing_candidate(probe, "pico_runtime", probe.vr_runtime_dirs.pico_connect));
  items.push_back(detect_unity_hub(probe));
  return items;
}

}  // namespace telvo::orchestrator
