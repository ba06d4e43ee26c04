// Whether a line carries an opaque creator patch of its face tracking that only a manual replay
// can reproduce: its facts say so, or the work project holds the patch's settings file. Flows
// that would rebuild or replay the line refuse then.
//
// Reads one file's metadata; any thread.
#pragma once

#include <string_view>

#include "core/app_error.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

inline constexpr std::string_view kFaceTrackingSettingsFile = "ProjectSettings/TELVO.FaceTracking.json";

bool needs_face_tracking_manual_replay(const ProductionRun& run);
// "face_tracking_manual_replay" with its fixed message.
core::AppErrorV1 face_tracking_manual_replay_error();

}  // namespace telvo::orchestrator
