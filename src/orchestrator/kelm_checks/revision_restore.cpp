#include "orchestrator/kelm_checks/revision_restore.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/json_codec.hpp"
#include "orchestrator/kelm_checks/texture_memory_facts.hpp"
#include "orchestrator/kelm_engine/face_tracking_marker.hpp"
#include "orchestrator/kelm_engine/optimizer_flow.hpp"
#include "orchestrator/kelm_engine/prepare_flow.hpp"
#include "orchestrator/kelm_engine/production_revisions.hpp"
#include "orchestrator/kelm_engine/restore_points.hpp"
#include "orchestrator/kelm_engine/run_steps.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_engine/run_text.hpp"
#include "orchestrator/kelm_engine/sdk_fix_flow.hpp"
#include "orchestrator/kelm_engine/unity_step_context.hpp"
#include "orchestrator/kelm_engine/version_records.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/optimizer_receipts.hpp"
#include "orchestrator/kelm_production/run_checks.hpp"
#include "orchestrator/kelm_production/selection_validation.hpp"
#include "orchestrator/kelm_production/switch_groups.hpp"

namespace telvo::orchestrator {

namespace {

core::AppErrorV1 revision_missing() {
  return build_kelm_production_error(kelm_codes::revision_missing,
                                     "This version record is no longer retained. Review the line's current versions.");
}

const ProductionRevision* find_revision(const ProductionRun& run, std::string_view id) {
  const auto it = std::find_if(run.revisions.begin(), run.revisions.end(),
                               [&](const ProductionRevision& r) { return r.id == id; });
  return it == run.revisions.end() ? nullptr : &*it;
}

bool reviewable_phase(std::string_view phase) {
  return phase == "ready" || phase == "failed" || phase == "stopped" || phase == "succeeded" || phase == "cancelled";
}

json::Value step_value(std::string_view key, bool skipped) {
  json::Object step;
  step.insert("key", json::Value(key));
  step.insert("skipped", json::Value(skipped));
  return json::Value(std::move(step));
}

json::Value restore_steps_value(const RevisionRestoreDelta& delta, const RevisionState& state) {
  json::Array steps;
  steps.push_back(step_value("materials", !delta.choices_changed));
  json::Value assembly = step_value("assembly", !delta.selection_changed && !delta.observed_conflict);
  assembly.as_object().insert("rebuild", json::Value(delta.observed_conflict));
  steps.push_back(std::move(assembly));
  json::Value lighting = step_value("lighting", delta.lighting.empty());
  lighting.as_object().insert("materials", core::cant_fail(json::to_value(delta.lighting), "texts only"));
  steps.push_back(std::move(lighting));
  json::Value fixes = step_value("sdk_fix", delta.sdk_fixes_to_replay.empty());
  fixes.as_object().insert("fixes", core::cant_fail(json::to_value(delta.sdk_fixes_to_replay), "texts only"));
  steps.push_back(std::move(fixes));
  json::Value optimizer = step_value("optimizer", delta.optimizer_change == OptimizerChange::Keep);
  optimizer.as_object().insert("enabled", json::Value(state.optimizer));
  steps.push_back(std::move(optimizer));
  return json::Value(std::move(steps));
}

// What the restore keeps of the line as it was before it began.
struct KeptLine {
  std::string phase;
  std::optional<AssemblySelection> selection;
  std::vector<SourceChoice> choices;
  std::vector<PreparedSource> sources;
  std::optional<OptimizerState> optimizer;
  std::vector<std::string> sdk_fixes_applied;
  std::vector<AppliedFit> applied_fits;
};

struct RestoreProgress {
  std::optional<std::string> snapshot;
  bool project_changed = false;
};

// An error of a step after the protection names its step; a cancellation stays the task's own.
core::AppErrorV1 step_error(std::string_view key, core::AppErrorV1 error) {
  if (error.category == core::ErrorCategory::cancelled) return error;
  return wrap_restore_step_error(key, std::move(error));
}

#define RESTORE_STEP_TRY(key, expr) TELVO_TRY_VOID_MAP(expr, [&](core::AppErrorV1 e) { return step_error(key, std::move(e)); })

std::string avatar_identity(const json::Value& result) {
  const json::Value* facts = result.get("facts");
  const json::Value* id = facts != nullptr ? facts->get("avatarGlobalObjectId") : nullptr;
  return id != nullptr && id->is_string() ? id->as_string() : std::string();
}

Result<void, core::AppErrorV1> assemble_recorded_selection(KelmProductionService& service, ProductionRun& run,
                                                           const ProductionRevision& version,
                                                           const RevisionRestoreDelta& delta, const TaskHandle& task,
                                                           RestoreProgress& progress) {
  const AssemblySelection& selection = *version.state.selection;
  ProductionRun as_ready = run;
  as_ready.phase = "ready";
  RESTORE_STEP_TRY("assembly", validate_selection_against_observed(as_ready, selection));
  std::optional<AssemblySelection> observed = read_observed_selection(run).selection;
  if (delta.observed_conflict) observed.reset();
  std::string identity;
  std::vector<std::string> to_add;
  if (observed) {
    identity = avatar_identity(run.result);
    if (identity.empty()) return unexpected(require_current_avatar_inspected());
    for (const OutfitSelection& outfit : selection.outfits) {
      if (std::find(observed->outfits.begin(), observed->outfits.end(), outfit) == observed->outfits.end()) {
        to_add.push_back(outfit.source_id);
      }
    }
  }
  RESTORE_STEP_TRY("assembly", begin_run_step(service, run, task, "assembly", "Assemble the recorded selection"));
  std::vector<SavedFit> fits;
  for (const AppliedFit& fit : version.state.fits) {
    if (any_entry_named(selection.outfits, fit.source_id)) fits.push_back(SavedFit{fit.source_id, fit.objects});
  }
  KelmUnityAdapter& adapter = service.unity_adapter();
  KelmOperationReceipt receipt;
  {
    auto context = unity_step_context(service, run, task);
    if (!context) return unexpected(step_error("assembly", std::move(context).error()));
    auto assembled = [&]() {
      if (observed) {
        return adapter.run_apply_recipe_operation(run, selection, RecipeApplyTarget{identity, std::nullopt, to_add},
                                                  fits, **context);
      }
      run.optimizer.reset();
      return adapter.run_assemble_operation(run, selection, fits, **context);
    }();
    if (!assembled) return unexpected(step_error("assembly", std::move(assembled).error()));
    receipt = std::move(*assembled);
  }
  TELVO_TRY_VOID(require_not_cancelled(task));
  if (receipt.editor_version != run.editor.version) {
    return unexpected(step_error("assembly", build_kelm_production_error(kelm_codes::editor_drift, "The actual Editor version changed.")));
  }
  progress.project_changed = true;
  run.result = std::move(receipt.evidence);
  run.unity_fingerprint = std::move(receipt.project_fingerprint);
  collect_optimizer_warnings(run);
  RESTORE_STEP_TRY("assembly", refresh_project_fingerprint(service, run, task));
  run.completed_at = service.clock().now_timestamp();
  return {};
}

Result<void, core::AppErrorV1> restore_revision_steps(KelmProductionService& service, ProductionRun& run,
                                                      const ProductionRevision& version,
                                                      const RevisionRestoreDelta& delta, std::string_view reviewed,
                                                      const KeptLine& kept, const TaskHandle& task,
                                                      RestoreProgress& progress) {
  KelmUnityAdapter& adapter = service.unity_adapter();
  TELVO_TRY_VOID(begin_run_step(service, run, task, "protect_current", "Protect the current project before restoring"));
  TELVO_TRY(const std::string fingerprint, adapter.fingerprint_work_project(run.project_root));
  TELVO_TRY(const std::string digest, digest_revision_plan(run, version, fingerprint));
  if (digest != reviewed) {
    return unexpected(
        build_kelm_production_error(kelm_codes::plan_drift, "The project changed before restoration. Review it again."));
  }
  TELVO_TRY(progress.snapshot, adapter.create_work_snapshot(run));
  run.snapshot_id = progress.snapshot;
  run.snapshot_selection = kept.selection;
  run.snapshot_sources = SourceSnapshot{kept.choices, kept.sources};
  run.snapshot_optimizer = kept.optimizer;

  if (delta.choices_changed) {
    RESTORE_STEP_TRY("materials", begin_run_step(service, run, task, "materials", "Change the line's materials"));
    RESTORE_STEP_TRY("materials", validate_production_sources(version.state.choices));
    run.choices = version.state.choices;
    auto sources = adapter.import_chosen_materials(run, kept.sources, task);
    if (!sources) return unexpected(step_error("materials", std::move(sources).error()));
    run.sources = std::move(*sources);
    run.optimizer.reset();
    progress.project_changed = true;
    RESTORE_STEP_TRY("materials", save_production_run(service, run));
    RESTORE_STEP_TRY("inspect", begin_run_step(service, run, task, "inspect", "Identify actual Avatar and outfit prefabs"));
    RESTORE_STEP_TRY("inspect", inspect_run_in_unity(service, run, task));
  }
  if (delta.observed_conflict) {
    RESTORE_STEP_TRY("inspect",
                     begin_run_step(service, run, task, "inspect", "Start a fresh work scene for the recorded version"));
    progress.project_changed = true;
    RESTORE_STEP_TRY("inspect", adapter.rebuild_work_folder(run));
    run.optimizer.reset();
    RESTORE_STEP_TRY("inspect", inspect_run_in_unity(service, run, task));
  }
  if (delta.selection_changed) {
    TELVO_TRY_VOID(assemble_recorded_selection(service, run, version, delta, task, progress));
  }
  if (!delta.lighting.empty()) {
    RESTORE_STEP_TRY("lighting", begin_run_step(service, run, task, "lighting", "Write back the recorded lighting values"));
    RESTORE_STEP_TRY("lighting", service.checks().write_back_recorded_lighting(service, run, delta.lighting, task));
    progress.project_changed = true;
  }
  if (!delta.sdk_fixes_to_replay.empty()) {
    RESTORE_STEP_TRY("sdk_fix", begin_run_step(service, run, task, "sdk_fix", "Run the recorded SDK fixes"));
    RESTORE_STEP_TRY("sdk_fix", apply_sdk_fixes_in_unity(service, run, delta.sdk_fixes_to_replay, task));
    progress.project_changed = true;
  }
  RESTORE_STEP_TRY("reinspect", begin_run_step(service, run, task, "reinspect", "Verify the restored project in Unity"));
  RESTORE_STEP_TRY("reinspect", inspect_run_in_unity(service, run, task));
  if (delta.optimizer_change != OptimizerChange::Keep) {
    const bool enable = delta.optimizer_change == OptimizerChange::TurnOn;
    RESTORE_STEP_TRY("optimizer", begin_run_step(service, run, task, "optimizer",
                                                 enable ? "Enable Avatar Optimizer from the recorded version"
                                                        : "Disable Avatar Optimizer from the recorded version"));
    RESTORE_STEP_TRY("optimizer", apply_optimizer_in_unity(service, run, enable, task));
    progress.project_changed = true;
  }

  TELVO_TRY_VOID(require_not_cancelled(task));
  run.selection = version.state.selection;
  run.applied_fits = version.state.fits;
  std::vector<std::string> fixes = version.state.sdk_fixes;
  for (const std::string& fix : kept.sdk_fixes_applied) {
    if (std::find(fixes.begin(), fixes.end(), fix) == fixes.end()) fixes.push_back(fix);
  }
  run.sdk_fixes_applied = std::move(fixes);
  const bool fresh = delta.choices_changed || delta.observed_conflict;
  if (fresh && !delta.selection_changed) run.completed_at.reset();
  if (delta.selection_changed) {
    run.phase = "succeeded";
  } else if (fresh) {
    run.phase = "ready";
  } else {
    run.phase = kept.phase == "succeeded" || kept.phase == "ready" ? kept.phase : "ready";
  }
  return {};
}

#undef RESTORE_STEP_TRY

}  // namespace

Result<RevisionRestoreReview, core::AppErrorV1> review_revision_restore(KelmProductionService& service,
                                                                        std::string_view run_id,
                                                                        std::string_view revision_id) {
  TELVO_TRY(const ProductionRun run, load_production_run(service, run_id));
  if (!reviewable_phase(run.phase)) {
    return unexpected(
        build_kelm_production_error(kelm_codes::inspect_required, "Reinspect interrupted work before reviewing a restore."));
  }
  const ProductionRevision* version = find_revision(run, revision_id);
  if (version == nullptr) return unexpected(revision_missing());
  TELVO_TRY_VOID(check_revision_sources(service.unity_adapter(), version->state.sources));
  if (needs_face_tracking_manual_replay(run)) return unexpected(face_tracking_manual_replay_error());
  if (version->state.face_tracking_manual) {
    return unexpected(build_kelm_production_error(kelm_codes::face_tracking_manual_replay,
                                                  "This version contains an opaque creator patch and requires manual replay."));
  }
  if (texture_settings_changed(version->state.texture_memory, texture_settings_snapshot(run))) {
    return unexpected(build_kelm_production_error(
        kelm_codes::texture_manual_replay,
        "Texture import settings differ from this version. Use the retained full restore point; version replay does "
        "not yet reproduce texture tuning."));
  }
  const bool edited = project_edited_in_unity(service, run);
  TELVO_TRY(const FingerprintCheck check, check_project_fingerprint(service, run));
  const RevisionRestoreDelta delta = compute_revision_restore_delta(run, *version);
  TELVO_TRY(std::string digest, digest_revision_plan(run, *version, check.current));

  json::Object plan;
  plan.reserve(11);
  plan.insert("schemaVersion", json::Value("0.1"));
  plan.insert("runId", json::Value(run.run_id));
  plan.insert("revision", json::Value(version->id));
  plan.insert("planDigest", json::Value(digest));
  plan.insert("before", core::cant_fail(json::to_value(version->before), "an enumeration always writes"));
  plan.insert("takenAt", json::Value(version->taken_at));
  plan.insert("summary", core::cant_fail(json::to_value(version->summary), "texts and numbers only"));
  plan.insert("editedInUnity", json::Value(edited));
  plan.insert("fits", json::Value(fit_refs_from_applied_fits(version->state.fits)));
  plan.insert("warning", edited ? json::Value("The project changed in Unity since the last check. Restoring this "
                                              "version replaces those edits.")
                                : json::Value());
  plan.insert("steps", restore_steps_value(delta, version->state));
  return RevisionRestoreReview{json::Value(std::move(plan)), std::move(digest), edited};
}

Result<json::Value, core::AppErrorV1> plan_revision_restore(KelmProductionService& service, std::string_view run_id,
                                                            std::string_view revision_id) {
  TELVO_TRY(RevisionRestoreReview review, review_revision_restore(service, run_id, revision_id));
  return std::move(review.plan);
}

Result<void, core::AppErrorV1> restore_revision(KelmProductionService& service, std::string_view run_id,
                                                std::string_view revision_id, std::string_view plan_digest,
                                                const TaskHandle& task) {
  TELVO_TRY(const RevisionRestoreReview review, review_revision_restore(service, run_id, revision_id));
  if (review.plan_digest != plan_digest) {
    return unexpected(
        build_kelm_production_error(kelm_codes::plan_drift, "The project or version record changed. Review the restore again."));
  }
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  const ProductionRevision* found = find_revision(run, revision_id);
  if (found == nullptr) return unexpected(revision_missing());
  const ProductionRevision version = *found;
  TELVO_TRY_VOID(check_revision_sources(service.unity_adapter(), version.state.sources));
  const RevisionRestoreDelta delta = compute_revision_restore_delta(run, version);
  // The delta's rules give an assembly only with a recorded selection; refuse before any change.
  if (delta.selection_changed && !version.state.selection) return unexpected(revision_missing());

  const KeptLine kept{run.phase,   run.selection,         run.choices,     run.sources,
                      run.optimizer, run.sdk_fixes_applied, run.applied_fits};
  const RestorePointFields before = RestorePointFields::of(run);
  start_changing_flow(run, task, "restoring");
  run.confirmed_digest.reset();
  const std::string taken =
      take_production_revision(service.checks(), service.clock(), run, RevisionTrigger::restore, review.edited_in_unity);

  RestoreProgress progress;
  Result<void, core::AppErrorV1> outcome =
      restore_revision_steps(service, run, version, delta, review.plan_digest, kept, task, progress);
  if (!outcome) {
    if (progress.project_changed) {
      if (progress.snapshot) restore_after_failure(service, run, *progress.snapshot);
      run.choices = kept.choices;
      run.sources = kept.sources;
      run.selection = kept.selection;
      run.applied_fits = kept.applied_fits;
      run.optimizer = kept.optimizer;
      run.result = json::Value();
    }
    if (!recovery_failed(run)) remove_revision(run, taken);
  }
  return conclude_changing_flow(service, run, std::move(outcome), before);
}

}  // namespace telvo::orchestrator
