// PC-VR runtime detection: the active OpenXR runtime (the registry's ActiveRuntime, machine-wide
// before per-user, else Linux's active_runtime.json; its manifest names the runtime at
// "/runtime/name") and ALVR (an install folder, else an "alvr" entry among SteamVR's external
// drivers in openvrpaths.vrpath). The other runtimes are found by install folder or as Steam
// applications through the generic detectors of play_software.hpp. Each check is one record of
// the play zone; a source that exists but cannot be read is "detection_failed".
//
// Pure reads through the probe; any thread.
#pragma once

#include "orchestrator/environment/environment_probe.hpp"
#include "orchestrator/overlay_cards.hpp"

namespace telvo::orchestrator {

EnvironmentCheckItemV1 detect_openxr_runtime(const EnvironmentProbe& probe);
EnvironmentCheckItemV1 detect_alvr(const EnvironmentProbe& probe);

}  // namespace telvo::orchestrator
