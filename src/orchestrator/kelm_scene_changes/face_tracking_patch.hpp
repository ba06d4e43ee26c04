// The face-tracking creator patch of an assembled line: a creator's editor menu, shipped inside
// one of the line's imported sources, that the player runs by hand in a dedicated interactive
// editor. The plan (`plan_face_tracking_patch`, the answer of "kelm.production.faceTrackingPlan")
// binds the line's revision, both fingerprints, the menu and the owned avatar in its digest; the
// patch (`apply_face_tracking_patch`, the body of "kelm.production.faceTrackingPatch") runs only
// for a confirmed plan that is still current, protects the project with a snapshot and a version,
// hands the editor to the player, checks the patched avatar and restores the snapshot when
// anything fails (unless the editor's processes could not be confirmed ended).
//
// Threads: the plan on the query's thread (read-only); the patch on its task thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/removal_records.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::orchestrator {

struct FlowProtection;

inline constexpr std::string_view kFaceTrackingPatchWarning =
    "Creator code runs with Editor privileges. The restore point covers only the work project. Finish on the same "
    "Avatar. Recipe and version replay will require manual reapplication.";

// {schemaVersion, runId, revision, projectFingerprint, unityFingerprint, menu, avatarGlobalObjectId,
// execution, replay, requiresTrustedCodeConfirmation, warning, planDigest}. Changes nothing.
Result<json::Value, core::AppErrorV1> plan_face_tracking_patch(KelmProductionService& service,
                                                               std::string_view run_id, std::string_view menu_id);

// The steps "snapshot", "face_tracking" and "inspect" (the last left running). The snapshot's and
// the version's ids are handed back in `protection` as soon as they exist. `needed_replay_before`
// is the line's manual-replay answer from before this patch: only the first patch sets the
// pre-patch snapshot.
Result<void, core::AppErrorV1> face_tracking_patch_steps(KelmProductionService& service, ProductionRun& run,
                                                         const TaskHandle& task, const FaceTrackingPatch& patch,
                                                         bool needed_replay_before, FlowProtection& protection);

Result<void, core::AppErrorV1> apply_face_tracking_patch(KelmProductionService& service, std::string_view run_id,
                                                         std::string_view menu_id, std::string_view plan_digest,
                                                         bool confirm_trusted_code, const TaskHandle& task);

}  // namespace telvo::orchestrator
