#include "orchestrator/environment/manager_apps.hpp"

#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "core/json_text_reader.hpp"
#include "orchestrator/environment/play_software.hpp"

namespace telvo::orchestrator {
namespace {

using platform::join_path_text;
using platform::RegistryHive;

struct ManagerAppSpec {
  std::string_view component;
  std::string_view display_name;  // also the install folder and the uninstall key
  std::vector<std::string_view> executables;
};

const std::vector<ManagerAppSpec>& manager_app_specs() {
  // ALCOM's first Windows releases were named after the vrc-get GUI they grew from.
  static const std::vector<ManagerAppSpec> specs = {
      {"vcc", "VRChat Creator Companion", {"CreatorCompanion.exe"}},
      {"alcom", "ALCOM", {"ALCOM.exe", "vrc-get-gui.exe"}},
  };
  return specs;
}

std::optional<std::string> variable(const platform::EnvLookup& env, platform::EnvName name) {
  auto value = env(name);
  if (!value || !core::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::string strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

ManagerApp unity_hub_app(const EnvironmentProbe& probe) {
  ManagerApp app{"unity_hub", "unknown", std::nullopt};
  for (const auto& item : read_play_software_facts(probe)) {
    if (item.check_id != "unity_hub") continue;
    std::optional<std::string> exe;
    if (const json::Value* v = item.facts.get("exe"); v != nullptr && v->is_string()) exe = v->as_string();
    switch (item.presence) {
      case DetectionPresence::detected:
        app.presence = exe && path_kind(probe, *exe) == PathKind::file ? "found" : "unknown";
        break;
      case DetectionPresence::not_detected: app.presence = "not_found"; break;
      case DetectionPresence::detection_failed: app.presence = "unknown"; break;
    }
    if (exe) app.path = core::path_from_utf8(*exe);
    break;
  }
  return app;
}

}  // namespace

std::vector<std::string> manager_app_candidates(const EnvironmentProbe& probe, const platform::EnvLookup& env,
                                                std::string_view component) {
  std::vector<std::string> out;
  for (const auto& spec : manager_app_specs()) {
    if (spec.component != component) continue;
    const std::string display(spec.display_name);
    if (auto local = variable(env, "LOCALAPPDATA"))
      for (auto exe : spec.executables) out.push_back(join_path_text(join_path_text(join_path_text(*local, "Programs"), display), exe));
    if (auto programs = variable(env, "ProgramFiles"))
      for (auto exe : spec.executables) out.push_back(join_path_text(join_path_text(*programs, display), exe));
    for (auto exe : spec.executables) {
      for (RegistryHive hive : {RegistryHive::CurrentUser, RegistryHive::LocalMachine}) {
        const std::string app_paths = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + std::string(exe);
        if (auto v = probe.registry->read_registry_string(hive, app_paths, "")) out.push_back(strip_quotes(*v));
        const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + display;
        for (const std::string& key : {uninstall, uninstall + "_is1"})
          if (auto v = probe.registry->read_registry_string(hive, key, "InstallLocation"))
            out.push_back(join_path_text(strip_quotes(*v), exe));
      }
    }
  }
  return out;
}

ManagerApps inspect_manager_apps(const EnvironmentProbe& probe, const platform::EnvLookup& env,
                                 const core::Clock& clock) {
  ManagerApps apps;
  apps.apps.push_back(unity_hub_app(probe));
  for (const auto& spec : manager_app_specs()) {
    ManagerApp app{std::string(spec.component), "not_found", std::nullopt};
    bool failed_look = false;
    for (const auto& candidate : manager_app_candidates(probe, env, spec.component)) {
      const PathKind kind = path_kind(probe, candidate);
      if (kind == PathKind::file) {
        app.presence = "found";
        app.path = core::path_from_utf8(candidate);
        break;
      }
      failed_look = failed_look || kind == PathKind::unreadable;
    }
    if (!app.path && failed_look) app.presence = "unknown";
    apps.apps.push_back(std::move(app));
  }
  apps.captured_at = clock.now_timestamp();
  return apps;
}

}  // namespace telvo::orchestrator
