#include "orchestrator/kelm_engine/face_tracking_marker.hpp"

#include "core/fs.hpp"
#include "core/utf16.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {

bool needs_face_tracking_manual_replay(const ProductionRun& run) {
  const json::Value* facts = run.result.get("facts");
  const json::Value* face_tracking = facts != nullptr ? facts->get("faceTracking") : nullptr;
  const json::Value* required = face_tracking != nullptr ? face_tracking->get("manualReplayRequired") : nullptr;
  if (required != nullptr && required->is_bool() && required->as_bool()) return true;
  return core::path_exists(run.project_root / core::path_from_utf8(kFaceTrackingSettingsFile));
}

core::AppErrorV1 face_tracking_manual_replay_error() {
  return build_kelm_production_error(
      kelm_codes::face_tracking_manual_replay,
      "This line contains an opaque creator patch. Recipe saving, assembly, material replacement and version replay "
      "cannot reproduce it. Use the retained full restore point or prepare a separate line from original materials "
      "and reapply the patch.");
}

}  // namespace telvo::orchestrator
