#include "orchestrator/environment/vr_runtimes.hpp"

#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/unicode_case.hpp"
#include "orchestrator/environment/check_items.hpp"
#include "orchestrator/environment/play_software.hpp"

namespace telvo::orchestrator {
namespace {

using platform::RegistryHive;

constexpr std::string_view kOpenXrKey = "SOFTWARE\\Khronos\\OpenXR\\1";
constexpr std::uint64_t kMaxJsonFile = 4 * 1024 * 1024;

// A JSON file named by a candidate text (a runtime's own file); none when it cannot be read or
// parsed.
std::optional<json::Value> read_json_file(const EnvironmentProbe& probe, std::string_view text) {
  auto native = native_path(probe, text);
  if (!native) return std::nullopt;
  auto bytes = core::read_file(*native, kMaxJsonFile);
  if (!bytes) return std::nullopt;
  auto value = json::parse_published_json(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

EnvironmentCheckItemV1 play_item(std::string_view id, DetectionPresence presence, json::Object facts,
                                 bool failed = false) {
  return make_check_item(id, EnvironmentZone::play, presence, std::move(facts),
                         failed ? std::optional<std::string>(kEnvReadFailed) : std::nullopt);
}

// A regular file that is not itself a link.
bool is_plain_file(const EnvironmentProbe& probe, std::string_view text) {
  auto native = native_path(probe, text);
  if (!native) return false;
  auto status = core::link_status(*native);
  return status && status->type == core::EntryType::File;
}

}  // namespace

EnvironmentCheckItemV1 detect_openxr_runtime(const EnvironmentProbe& probe) {
  auto path = probe.registry->read_registry_string(RegistryHive::LocalMachine, kOpenXrKey, "ActiveRuntime");
  if (!path) path = probe.registry->read_registry_string(RegistryHive::CurrentUser, kOpenXrKey, "ActiveRuntime");
  for (std::size_t i = 0; !path && i < probe.openxr_runtime_files.size(); ++i)
    if (path_kind(probe, probe.openxr_runtime_files[i]) != PathKind::missing) path = probe.openxr_runtime_files[i];
  json::Object facts;
  if (!path) {
    facts.insert("registryKeys", text_array({"HKLM\\" + std::string(kOpenXrKey) + ":ActiveRuntime",
                                             "HKCU\\" + std::string(kOpenXrKey) + ":ActiveRuntime"}));
    return play_item("openxr_runtime", DetectionPresence::not_detected, std::move(facts));
  }
  facts.insert("activeRuntimePath", text_value(*path));
  if (auto manifest = read_json_file(probe, *path)) {
    const json::Value* runtime = manifest->get("runtime");
    const json::Value* name = runtime != nullptr ? runtime->get("name") : nullptr;
    if (name != nullptr && name->is_string()) {
      facts.insert("runtimeName", name->as_string());
      return play_item("openxr_runtime", DetectionPresence::detected, std::move(facts));
    }
  }
  return play_item("openxr_runtime", DetectionPresence::detection_failed, std::move(facts), true);
}

EnvironmentCheckItemV1 detect_alvr(const EnvironmentProbe& probe) {
  const auto& candidates = probe.vr_runtime_dirs.alvr;
  // An install folder decides first; only without one does SteamVR's driver list count.
  EnvironmentCheckItemV1 by_folder = detect_first_existing_candidate(probe, "alvr", candidates);
  if (by_folder.presence == DetectionPresence::detected) return by_folder;
  const std::string* vrpath = nullptr;
  for (const auto& file : probe.openvr_paths_files)
    if (!vrpath && is_plain_file(probe, file)) vrpath = &file;
  json::Object facts;
  facts.insert("searchedCandidates", text_array(candidates));
  if (vrpath == nullptr) return by_folder;
  auto paths = read_json_file(probe, *vrpath);
  if (!paths) return play_item("alvr", DetectionPresence::detection_failed, std::move(facts), true);
  if (const json::Value* drivers = paths->get("external_drivers"); drivers != nullptr && drivers->is_array()) {
    for (const auto& entry : drivers->as_array()) {
      if (!entry.is_string()) continue;
      if (core::to_full_lower_case(entry.as_string()).find("alvr") == std::string::npos) continue;
      json::Object found;
      found.insert("registeredDriver", entry.as_string());
      return play_item("alvr", DetectionPresence::detected, std::move(found));
    }
  }
  return play_item("alvr", DetectionPresence::not_detected, std::move(facts));
}

}  // namespace telvo::orchestrator
