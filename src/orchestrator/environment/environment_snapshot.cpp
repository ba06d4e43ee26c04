#include "orchestrator/environment/environment_snapshot.hpp"

#include "orchestrator/environment/play_software.hpp"
#include "orchestrator/environment/unity_hub.hpp"
#include "orchestrator/environment/vr_runtimes.hpp"

namespace telvo::orchestrator {

std::vector<EnvironmentCheckItemV1> read_environment_zone(const EnvironmentReader& reader, EnvironmentZone zone) {
  const EnvironmentProbe& p = reader.probe;
  const VrRuntimeInstallDirs& vr = p.vr_runtime_dirs;
  std::vector<EnvironmentCheckItemV1> items;
  auto disk = [&](EnvironmentZone z) { return detect_disk_space(p.home_dir, native_path(p, p.home_dir), z, *reader.free_space); };
  if (zone == EnvironmentZone::play) {
    items.reserve(18);
    items.push_back(detect_steam(p));
    items.push_back(detect_vrchat(p));
    items.push_back(detect_steam_app_folder(p, "steamvr", "SteamVR"));
    items.push_back(detect_openxr_runtime(p));
    items.push_back(detect_first_existing_candidate(p, "oculus_runtime", vr.oculus));
    items.push_back(detect_first_existing_candidate(p, "pico_runtime", vr.pico_connect));
    items.push_back(detect_first_existing_candidate(p, "vive_runtime", vr.vive));
    items.push_back(detect_first_existing_candidate(p, "virtual_desktop", vr.virtual_desktop));
    items.push_back(detect_alvr(p));
    items.push_back(detect_steam_app_folder(p, "psvr2", "PlayStation VR2 App"));
    items.push_back(detect_steam_app_folder(p, "bigscreen_beyond", "Bigscreen Beyond Driver"));
    items.push_back(detect_first_existing_candidate(p, "pimax_runtime", vr.pimax));
    items.push_back(detect_first_existing_candidate(p, "varjo_runtime", vr.varjo));
    items.push_back(detect_first_existing_candidate(p, "hp_omnicept", vr.hp_omnicept));
    items.push_back(detect_network_reachability(p.network_check_endpoints, *reader.connector));
    items.push_back(detect_windows_version(*p.registry, reader.linux_sources));
    items.push_back(detect_display_adapters(*p.registry, reader.linux_sources));
    items.push_back(disk(EnvironmentZone::play));
  } else {
    items.reserve(5);
    items.push_back(detect_unity_hub(p));
    items.push_back(detect_unity_editors(p));
    items.push_back(detect_vpm_tooling(p, *reader.runner, reader.embedded_vpm));
    items.push_back(detect_creator_companion(p, *reader.settings));
    items.push_back(disk(EnvironmentZone::create));
  }
  return items;
}

EnvironmentSnapshot read_environment_snapshot(const EnvironmentReader& reader) {
  EnvironmentSnapshot snapshot;
  snapshot.items = read_environment_zone(reader, EnvironmentZone::play);
  auto create = read_environment_zone(reader, EnvironmentZone::create);
  snapshot.items.insert(snapshot.items.end(), std::make_move_iterator(create.begin()),
                        std::make_move_iterator(create.end()));
  snapshot.captured_at = reader.clock->now_timestamp();
  return snapshot;
}

}  // namespace telvo::orchestrator
