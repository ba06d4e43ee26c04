#include "orchestrator/environment/unity_hub.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/unicode_text.hpp"
#include "orchestrator/environment/check_items.hpp"

namespace telvo::orchestrator {
namespace {

using platform::join_path_text;
using platform::RegistryHive;

constexpr std::string_view kPackagesKey =
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";
constexpr std::string_view kPackagePrefix = "UnityTechnologies.UnityHub_";

EnvironmentCheckItemV1 hub_item(DetectionPresence presence, json::Object facts) {
  return make_check_item("unity_hub", EnvironmentZone::create, presence, std::move(facts));
}

}  // namespace

std::string display_icon_path(std::string_view value) {
  value = core::trim_unicode_white_space(value);
  if (!value.empty() && value.front() == '"') {
    value.remove_prefix(1);
    value = value.substr(0, value.find('"'));
  }
  if (auto comma = value.rfind(','); comma != std::string_view::npos) {
    std::string_view index = value.substr(comma + 1);
    if (std::all_of(index.begin(), index.end(), core::is_digit)) value = value.substr(0, comma);
  }
  return std::string(core::trim_unicode_white_space(value));
}

EnvironmentCheckItemV1 detect_unity_hub(const EnvironmentProbe& probe) {
  for (const auto& candidate : probe.unity_hub_exe_candidates) {
    if (path_kind(probe, candidate) == PathKind::file) {
      json::Object facts;
      facts.insert("exe", text_value(candidate));
      facts.insert("via", "path");
      return hub_item(DetectionPresence::detected, std::move(facts));
    }
  }
  std::vector<std::string> keys_tried;
  for (const auto& key : probe.unity_hub_uninstall_keys) {
    keys_tried.push_back(registry_key_text(key));
    auto icon = probe.registry->read_registry_string(key.hive, key.key, "DisplayIcon");
    if (!icon) continue;
    const std::string exe = display_icon_path(*icon);
    if (exe.empty() || path_kind(probe, exe) != PathKind::file) continue;
    json::Object facts;
    facts.insert("exe", text_value(exe));
    facts.insert("via", "registry");
    facts.insert("registryKey", text_value(keys_tried.back()));
    return hub_item(DetectionPresence::detected, std::move(facts));
  }
  std::vector<std::string> packages;
  for (auto& name : probe.registry->list_registry_subkeys(RegistryHive::CurrentUser, kPackagesKey))
    if (name.starts_with(kPackagePrefix)) packages.push_back(std::move(name));
  std::sort(packages.begin(), packages.end());
  for (auto it = packages.rbegin(); it != packages.rend(); ++it) {
    auto root = probe.registry->read_registry_string(RegistryHive::CurrentUser,
                                                     std::string(kPackagesKey) + "\\" + *it, "PackageRootFolder");
    if (!root) continue;
    const std::string exe = join_path_text(join_path_text(*root, "app"), "Unity Hub.exe");
    if (path_kind(probe, exe) != PathKind::file) continue;
    json::Object facts;
    facts.insert("exe", text_value(exe));
    facts.insert("via", "package");
    facts.insert("package", text_value(*it));
    return hub_item(DetectionPresence::detected, std::move(facts));
  }
  json::Object facts;
  facts.insert("candidates", text_array(probe.unity_hub_exe_candidates));
  facts.insert("registryKeys", text_array(keys_tried));
  return hub_item(DetectionPresence::not_detected, std::move(facts));
}

}  // namespace telvo::orchestrator
