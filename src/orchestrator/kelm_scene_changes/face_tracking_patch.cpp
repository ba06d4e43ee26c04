#include "orchestrator/kelm_scene_changes/face_tracking_patch.hpp"

#include <optional>
#include <vector>

#include "orchestrator/kelm_engine/face_tracking_marker.hpp"
#include "orchestrator/kelm_engine/prepare_flow.hpp"
#include "orchestrator/kelm_engine/production_revisions.hpp"
#include "orchestrator/kelm_engine/restore_points.hpp"
#include "orchestrator/kelm_engine/run_helpers.hpp"
#include "orchestrator/kelm_engine/run_steps.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_engine/unity_step_context.hpp"
#include "orchestrator/kelm_production/json_text_forms.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/selection_validation.hpp"
#include "orchestrator/kelm_scene_changes/face_tracking_facts.hpp"

namespace telvo::orchestrator {

namespace {

constexpr std::string_view kProcessCleanupUnverified = "telvo.kelm_production.process_cleanup_unverified";

const json::Value* fact(const json::Value& evidence, std::string_view key) {
  const json::Value* facts = evidence.get("facts");
  return facts != nullptr ? facts->get(key) : nullptr;
}

bool manual_replay_recorded(const json::Value& evidence) {
  const json::Value* face_tracking = fact(evidence, "faceTracking");
  const json::Value* required = face_tracking != nullptr ? face_tracking->get("manualReplayRequired") : nullptr;
  return required != nullptr && required->is_bool() && required->as_bool();
}

// The line state a failed patch puts back once the snapshot is restored.
using InspectionState = KeptFields<&ProductionRun::result, &ProductionRun::prefabs, &ProductionRun::project_fingerprint,
                                   &ProductionRun::unity_fingerprint, &ProductionRun::revision,
                                   &ProductionRun::fit_changes, &ProductionRun::observed_at>;

}  // namespace

Result<json::Value, core::AppErrorV1> plan_face_tracking_patch(KelmProductionService& service,
                                                               std::string_view run_id, std::string_view menu_id) {
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  if (run.phase != "succeeded" || !selection_matches_observed(run)) {
    return unexpected(
        build_kelm_production_error(kelm_codes::inspect_required, "Inspect a completed line before adding face tracking."));
  }
  TELVO_TRY_VOID(require_project_unchanged(service, run));
  const json::Value* stored = fact(run.result, "faceTracking");
  TELVO_TRY(const face_tracking::Facts facts, parse_face_tracking_facts(stored != nullptr ? *stored : json::Value()));

  const std::optional<FaceTrackingMenu> menu = find_face_tracking_menu(facts.patch_menus, menu_id, run.sources);
  if (!menu) {
    return unexpected(build_kelm_production_error(kelm_codes::face_tracking_menu_unavailable,
                                                  "Select an unambiguous imported menu from the latest inspection."));
  }
  const json::Value* avatar = fact(run.result, "avatarGlobalObjectId");
  if (avatar == nullptr || !avatar->is_string() || avatar->as_string().empty()) {
    return unexpected(build_kelm_production_error(kelm_codes::inspect_required, "The owned Avatar identity is missing."));
  }

  json::Object plan;
  plan.insert("schemaVersion", "0.1");
  plan.insert("runId", run.run_id);
  plan.insert("revision", run.revision);
  plan.insert("projectFingerprint", run.project_fingerprint);
  plan.insert("unityFingerprint", run.unity_fingerprint);
  plan.insert("menu", serialize_face_tracking_menu(*menu));
  plan.insert("avatarGlobalObjectId", *avatar);
  plan.insert("execution", "interactive_editor");
  plan.insert("replay", "manual");
  plan.insert("requiresTrustedCodeConfirmation", true);
  plan.insert("warning", kFaceTrackingPatchWarning);
  const std::string digest = hex_lower(sha256_digest_bytes(encode_json_value_compact(json::Value(plan))));
  plan.insert("planDigest", digest);
  return json::Value(std::move(plan));
}

Result<void, core::AppErrorV1> face_tracking_patch_steps(KelmProductionService& service, ProductionRun& run,
                                                         const TaskHandle& task, const FaceTrackingPatch& patch,
                                                         bool needed_replay_before, FlowProtection& protection) {
  KelmUnityAdapter& adapter = service.unity_adapter();
  TELVO_TRY_VOID(protect_work_project(service, run, task, RevisionTrigger::face_tracking, std::nullopt, run.optimizer,
                                      protection));

  TELVO_TRY_VOID(begin_run_step(service, run, task, "face_tracking", "Complete the creator patch in Unity"));
  {
    TELVO_TRY(auto context, unity_step_context(service, run, task));
    TELVO_TRY(const KelmOperationReceipt receipt, adapter.run_face_tracking_patch_operation(run, patch, *context));
    if (!manual_replay_recorded(receipt.evidence)) {
      return unexpected(build_kelm_production_error(kelm_codes::receipt_invalid,
                                                    "The creator session did not record its manual replay boundary."));
    }
  }

  TELVO_TRY_VOID(begin_run_step(service, run, task, "inspect", "Check the patched Avatar"));
  TELVO_TRY_VOID(inspect_run_in_unity(service, run, task));
  TELVO_TRY_VOID(require_not_cancelled(task));
  const json::Value* avatar = fact(run.result, "avatarGlobalObjectId");
  if (!selection_matches_observed(run) || avatar == nullptr || !avatar->is_string() ||
      avatar->as_string() != patch.avatar_global_object_id || !manual_replay_recorded(run.result)) {
    return unexpected(build_kelm_production_error(kelm_codes::face_tracking_target_changed,
                                                  "The patch did not retain the owned Avatar and its outfits."));
  }
  run.phase = "succeeded";
  run.confirmed_digest.reset();
  // A second patch on a line already in manual replay keeps the first pre-patch restore point.
  if (!run.ft_pre_patch_snapshot || !needed_replay_before) run.ft_pre_patch_snapshot = protection.snapshot;
  return {};
}

Result<void, core::AppErrorV1> apply_face_tracking_patch(KelmProductionService& service, std::string_view run_id,
                                                         std::string_view menu_id, std::string_view plan_digest,
                                                         bool confirm_trusted_code, const TaskHandle& task) {
  if (!confirm_trusted_code) {
    return unexpected(build_kelm_production_error(kelm_codes::confirmation_required,
                                                  "The player must confirm this creator code and its replay limits."));
  }
  TELVO_TRY_VOID(require_run_project_closed(service, run_id));
  TELVO_TRY(const json::Value plan, plan_face_tracking_patch(service, run_id, menu_id));
  const json::Value* fresh_digest = plan.get("planDigest");
  if (fresh_digest == nullptr || !fresh_digest->is_string() || fresh_digest->as_string() != plan_digest) {
    return unexpected(build_kelm_production_error(kelm_codes::plan_drift, "Review the current creator patch again."));
  }
  const FaceTrackingPatch patch{std::string(menu_id), plan.get("avatarGlobalObjectId")->as_string(), true};

  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  const bool needed_replay_before = needs_face_tracking_manual_replay(run);
  // The creator's programs may still be writing after an unverified cleanup: restoring then could
  // be overwritten, so the project stays as it is and the protected snapshot is kept.
  const ChangingFlow flow{"assembling", kProcessCleanupUnverified};
  return run_changing_flow(service, run, task, flow, InspectionState(run), [&](FlowProtection& protection) {
    return face_tracking_patch_steps(service, run, task, patch, needed_replay_before, protection);
  });
}

}  // namespace telvo::orchestrator
