#include "orchestrator/kelm_engine/assembly_flow.hpp"

#include <algorithm>
#include <utility>

#include "orchestrator/kelm_engine/face_tracking_marker.hpp"
#include "orchestrator/kelm_engine/optimizer_flow.hpp"
#include "orchestrator/kelm_engine/prepare_flow.hpp"
#include "orchestrator/kelm_engine/production_revisions.hpp"
#include "orchestrator/kelm_engine/restore_points.hpp"
#include "orchestrator/kelm_engine/run_steps.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_engine/sdk_fix_flow.hpp"
#include "orchestrator/kelm_engine/unity_step_context.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/optimizer_receipts.hpp"
#include "orchestrator/kelm_production/plan_digests.hpp"
#include "orchestrator/kelm_production/production_run_codec.hpp"
#include "orchestrator/kelm_production/run_checks.hpp"
#include "orchestrator/kelm_production/selection_validation.hpp"
#include "orchestrator/kelm_production/switch_groups.hpp"

namespace telvo::orchestrator {

namespace {

std::string assembled_avatar_identity(const json::Value& result) {
  const json::Value* facts = result.get("facts");
  const json::Value* id = facts != nullptr ? facts->get("avatarGlobalObjectId") : nullptr;
  return id != nullptr && id->is_string() ? id->as_string() : std::string();
}

bool has_observed_selection_entry(const json::Value& result) {
  const json::Value* facts = result.get("facts");
  return facts != nullptr && facts->get("observedSelection") != nullptr;
}

// The sourceIds, in order, of the selected outfits that equal no observed outfit in every field.
std::vector<std::string> collect_unmatched_strings(std::span<const OutfitSelection> selected,
                                                   std::span<const OutfitSelection> observed) {
  std::vector<std::string> out;
  for (const OutfitSelection& outfit : selected) {
    if (std::find(observed.begin(), observed.end(), outfit) == observed.end()) out.push_back(outfit.source_id);
  }
  return out;
}

// Unity reported the reviewed recipe outcome on the target Avatar.
Result<void, core::AppErrorV1> verify_recipe_result(const json::Value& evidence, const AssemblySelection& selection,
                                                    const RecipeApplyTarget& target) {
  const json::Value* facts = evidence.get("facts");
  const json::Value* observed_value = facts != nullptr ? facts->get("observedSelection") : nullptr;
  auto observed = deserialize_assembly_selection_from_value(observed_value != nullptr ? *observed_value : json::Value());
  if (!observed) return unexpected(require_recipe_result_verified(std::move(observed).error()));
  const std::string identity = assembled_avatar_identity(evidence);
  const bool identity_ok = !identity.empty() && (target.new_avatar_key ? identity != target.avatar_global_object_id
                                                                       : identity == target.avatar_global_object_id);
  const bool outfits_ok = observed->outfits.size() == selection.outfits.size() &&
                          all_outfits_listed(selection.outfits, observed->outfits);
  if (observed->avatar_prefab != selection.avatar_prefab || !outfits_ok || !identity_ok) {
    return unexpected(build_kelm_production_error(kelm_codes::recipe_result_unverified,
                                                  "The observed Avatar does not match the reviewed Recipe outcome."));
  }
  return {};
}

Result<void, core::AppErrorV1> run_adjustment_steps(KelmProductionService& service, ProductionRun& run,
                                                    const RecipeAdjustments& adjustments, const TaskHandle& task) {
  if (!adjustments.lighting.empty()) {
    TELVO_TRY_VOID(begin_run_step(service, run, task, "lighting", "Write the Recipe's recorded lighting values"));
    std::vector<MaterialLighting> lighting;
    for (const RecipeLighting& l : adjustments.lighting) lighting.push_back(MaterialLighting{l.material, l.min, l.max});
    TELVO_TRY_VOID(service.checks().write_back_recorded_lighting(service, run, lighting, task));
  }
  if (!adjustments.sdk_fixes.empty()) {
    TELVO_TRY_VOID(begin_run_step(service, run, task, "sdk_fix", "Run the Recipe's recorded SDK fixes"));
    TELVO_TRY_VOID(apply_sdk_fixes_in_unity(service, run, adjustments.sdk_fixes, task));
  }
  if (adjustments.optimizer) {
    TELVO_TRY_VOID(begin_run_step(service, run, task, "optimizer", "Apply the Recipe's Avatar Optimizer setting"));
    TELVO_TRY_VOID(apply_optimizer_in_unity(service, run, true, task));
  } else if (!adjustments.lighting.empty() || !adjustments.sdk_fixes.empty()) {
    TELVO_TRY_VOID(begin_run_step(service, run, task, "inspect", "Recheck the assembled project in Unity"));
    TELVO_TRY_VOID(inspect_run_in_unity(service, run, task));
  }
  run.recipe_adjustments.reset();
  return {};
}

void merge_applied_fits(ProductionRun& run, const AssemblyRequest& request) {
  std::vector<std::string> written;
  if (request.apply_target) {
    written = request.apply_target->write_source_ids;
  } else {
    for (const OutfitSelection& o : request.selection.outfits) written.push_back(o.source_id);
  }
  const auto in = [](const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  std::erase_if(run.applied_fits, [&](const AppliedFit& f) { return in(written, f.source_id); });
  for (const AppliedFit& fit : request.applied_fits) {
    if (in(written, fit.source_id)) run.applied_fits.push_back(fit);
  }
  std::erase_if(run.applied_fits, [&](const AppliedFit& f) {
    return !any_entry_named(request.selection.outfits, f.source_id);
  });
}

}  // namespace

Result<void, core::AppErrorV1> run_assembly_sequence(KelmProductionService& service, ProductionRun run,
                                                     AssemblyRequest request, const TaskHandle& task) {
  if (needs_face_tracking_manual_replay(run)) return unexpected(face_tracking_manual_replay_error());
  TELVO_TRY(FingerprintCheck check, check_project_fingerprint(service, run));
  if (!check.matches) {
    return unexpected(build_kelm_production_error(kelm_codes::project_drift, "The project changed before assembly. Reinspect it."));
  }
  run.project_fingerprint = std::move(check.current);
  using Kept = KeptFields<&ProductionRun::prefabs, &ProductionRun::unity_fingerprint, &ProductionRun::project_fingerprint,
                          &ProductionRun::result, &ProductionRun::optimizer>;
  const Kept kept(run);
  const std::optional<AssemblySelection> previous_selection = run.selection;
  const std::optional<OptimizerState> kept_optimizer = run.optimizer;
  run.selection = request.selection;
  run.confirmed_digest = request.confirmed_digest;

  auto steps = [&](FlowProtection& protection) -> Result<void, core::AppErrorV1> {
    KelmUnityAdapter& adapter = service.unity_adapter();
    TELVO_TRY_VOID(begin_run_step(service, run, task, "snapshot", "Protect the prepared project"));
    TELVO_TRY(protection.snapshot, adapter.create_work_snapshot(run));
    run.snapshot_id = protection.snapshot;
    run.snapshot_selection = previous_selection;
    run.snapshot_sources.reset();
    run.snapshot_optimizer = kept_optimizer;
    run.selection = previous_selection;
    protection.revision = take_production_revision(
        service.checks(), service.clock(), run, request.new_base ? RevisionTrigger::rebuild : RevisionTrigger::assembly,
        false);
    run.selection = request.selection;
    TELVO_TRY_VOID(save_production_run(service, run));

    if (request.new_base) {
      TELVO_TRY_VOID(begin_run_step(service, run, task, "inspect", "Start a fresh work scene for the new base"));
      TELVO_TRY_VOID(adapter.rebuild_work_folder(run));
      run.optimizer.reset();
      TELVO_TRY_VOID(inspect_run_in_unity(service, run, task));
    }

    TELVO_TRY_VOID(begin_run_step(service, run, task, "assembly", "Bind selected materials and create their switches"));
    std::vector<SavedFit> fits;
    for (const AppliedFit& fit : request.applied_fits) fits.push_back(SavedFit{fit.source_id, fit.objects});
    KelmOperationReceipt receipt;
    {
      TELVO_TRY(auto context, unity_step_context(service, run, task));
      if (request.apply_target) {
        TELVO_TRY(receipt, adapter.run_apply_recipe_operation(run, request.selection, *request.apply_target, fits, *context));
      } else {
        TELVO_TRY(receipt, adapter.run_assemble_operation(run, request.selection, fits, *context));
      }
    }
    TELVO_TRY_VOID(require_not_cancelled(task));
    if (receipt.editor_version != run.editor.version) {
      return unexpected(build_kelm_production_error(kelm_codes::editor_drift, "The actual Editor version changed."));
    }
    if (request.apply_target) TELVO_TRY_VOID(verify_recipe_result(receipt.evidence, request.selection, *request.apply_target));
    const std::string old_identity = assembled_avatar_identity(run.result);
    const std::string new_identity = assembled_avatar_identity(receipt.evidence);
    if ((request.apply_target && request.apply_target->new_avatar_key) ||
        (!old_identity.empty() && old_identity != new_identity) || !has_observed_selection_entry(run.result)) {
      run.optimizer.reset();
    }
    run.result = std::move(receipt.evidence);
    run.unity_fingerprint = std::move(receipt.project_fingerprint);
    collect_optimizer_warnings(run);
    TELVO_TRY_VOID(refresh_project_fingerprint(service, run, task));
    run.phase = "succeeded";
    run.completed_at = service.clock().now_timestamp();

    if (request.adjustments) TELVO_TRY_VOID(run_adjustment_steps(service, run, *request.adjustments, task));
    end_running_step(run.steps, "succeeded", service.clock());
    merge_applied_fits(run, request);
    return write_run_record_copy(service, run, run.run_id + "-" + request.confirmed_digest.substr(0, 16), true);
  };
  return run_changing_flow(service, run, task, {"assembling"}, kept, steps);
}

Result<void, core::AppErrorV1> assemble_run(KelmProductionService& service, std::string_view run_id,
                                            const AssemblySelection& selection, std::string_view plan_digest,
                                            bool recipe_differences_confirmed, const TaskHandle& task) {
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  if (!run.recipe_differences.empty() && !recipe_differences_confirmed) {
    return unexpected(build_kelm_production_error(
        kelm_codes::recipe_differences_confirmation_required,
        "Confirm the exact Recipe differences in the reviewed plan before assembly."));
  }
  if (std::any_of(run.recipe_differences.begin(), run.recipe_differences.end(),
                  [](const RecipeDifference& d) { return d.kind == RecipeDifferenceKind::prefab_missing; })) {
    return unexpected(build_kelm_production_error(kelm_codes::recipe_prefab_missing, "Resolve the missing Recipe prefabs before assembly."));
  }
  TELVO_TRY_VOID(validate_selection_against_observed(run, selection));
  const std::vector<RecipeFit> recipe_fits = run.recipe_adjustments ? run.recipe_adjustments->fits : std::vector<RecipeFit>();
  std::vector<AppliedFit> fits = service.fits().load_applied_fits(service, run, selection, recipe_fits);
  TELVO_TRY(std::string digest, compute_production_plan_digest(run, selection, fits));
  if (digest != plan_digest) {
    return unexpected(build_kelm_production_error(kelm_codes::plan_drift, "The reviewed plan changed. Review it again."));
  }
  TELVO_TRY_VOID(require_project_unchanged(service, run));
  AssemblyRequest request;
  request.new_base = observed_avatar_prefab_changed(run, selection.avatar_prefab);
  std::optional<AssemblySelection> observed = read_observed_selection(run).selection;
  if (request.new_base) observed.reset();
  if (observed) {
    const std::string identity = assembled_avatar_identity(run.result);
    if (identity.empty()) {
      return unexpected(build_kelm_production_error(kelm_codes::inspect_required, "Reinspect the current Avatar identity before editing."));
    }
    request.apply_target = RecipeApplyTarget{identity, std::nullopt, collect_unmatched_strings(selection.outfits, observed->outfits)};
  }
  request.selection = selection;
  request.applied_fits = std::move(fits);
  request.adjustments = run.recipe_adjustments;
  request.confirmed_digest = std::string(plan_digest);
  return run_assembly_sequence(service, std::move(run), std::move(request), task);
}

}  // namespace telvo::orchestrator
