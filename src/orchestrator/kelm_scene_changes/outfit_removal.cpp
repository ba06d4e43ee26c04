#include "orchestrator/kelm_scene_changes/outfit_removal.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "core/json_codec.hpp"
#include "core/json_record.hpp"
#include "core/json_value_eq.hpp"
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
#include "orchestrator/kelm_production/outfit_removal_bounds.hpp"
#include "orchestrator/kelm_production/production_run_codec.hpp"
#include "orchestrator/kelm_production/switch_groups.hpp"
#include "orchestrator/kelm_production/selection_validation.hpp"

namespace telvo::orchestrator {

namespace {

const json::Value* result_fact(const json::Value& evidence, std::string_view key) {
  const json::Value* facts = evidence.get("facts");
  return facts != nullptr ? facts->get(key) : nullptr;
}

core::AppErrorV1 must_inspect(std::string message) {
  return build_kelm_production_error(kelm_codes::inspect_required, std::move(message));
}

core::AppErrorV1 removal_unverified(std::string message) {
  return build_kelm_production_error(kelm_codes::outfit_removal_unverified, std::move(message));
}

json::Value write_value(const auto& record) {
  return core::cant_fail(json::to_value(record), "a record of plain members always writes");
}

// The line state a failed removal puts back once the snapshot is restored.
using LineState = KeptFields<&ProductionRun::selection, &ProductionRun::prefabs, &ProductionRun::result,
                             &ProductionRun::project_fingerprint, &ProductionRun::unity_fingerprint,
                             &ProductionRun::revision, &ProductionRun::observed_at, &ProductionRun::fit_changes,
                             &ProductionRun::applied_fits, &ProductionRun::confirmed_digest>;

// The receipt's single applied removal matches the reviewed inventory, ran in the line's editor.
Result<void, core::AppErrorV1> check_removal_receipt(const KelmOperationReceipt& receipt, const ProductionRun& run,
                                                     const OutfitRemoval& removal, std::string_view source_id) {
  const json::Value* facts = receipt.evidence.get("facts");
  TELVO_TRY_VOID(parse_outfit_removal_receipt(facts != nullptr ? *facts : json::Value()));
  const json::Value* listed = facts != nullptr ? facts->get("outfitRemovalApplied") : nullptr;
  TELVO_TRY_MAP(const std::vector<OutfitRemovalApplied> applied,
                json::from_value<std::vector<OutfitRemovalApplied>>(listed != nullptr ? *listed : json::Value()),
                require_outfit_removal_verified);
  if (applied.empty()) {
    return unexpected(require_outfit_removal_verified(json::ReadError::plain("no removal reported")));
  }
  const OutfitRemovalApplied& entry = applied.back();
  std::set<std::string_view> reviewed;
  for (const OutfitRemovalObject& object : removal.objects) reviewed.insert(object.global_object_id);
  const std::set<std::string_view> deleted(entry.deleted_object_ids.begin(), entry.deleted_object_ids.end());
  if (receipt.editor_version != run.editor.version || entry.source_id != source_id ||
      entry.avatar_global_object_id != removal.avatar_global_object_id || deleted != reviewed) {
    return unexpected(removal_unverified("Unity deleted a different object set."));
  }
  return {};
}

// The first entry of `list` (an array of objects) whose sourceId is `source_id`.
const json::Value* first_entry_with_source(const json::Value& list, std::string_view source_id) {
  for (const json::Value& entry : list.as_array()) {
    const json::Value* id = entry.get("sourceId");
    if (id != nullptr && id->is_string() && id->as_string() == source_id) return &entry;
  }
  return nullptr;
}

bool retained_exactly(const ProductionRun& before, const ProductionRun& after, std::string_view removed) {
  if (!before.selection) return false;
  std::vector<OutfitSelection> expected;
  for (const OutfitSelection& outfit : before.selection->outfits) {
    if (outfit.source_id != removed) expected.push_back(outfit);
  }
  const json::Value* observed_value = result_fact(after.result, "observedSelection");
  if (observed_value == nullptr) return false;
  auto observed = deserialize_assembly_selection_from_value(*observed_value);
  if (!observed || observed->avatar_prefab != before.selection->avatar_prefab ||
      observed->outfits.size() != expected.size()) {
    return false;
  }
  for (const OutfitSelection& outfit : expected) {
    if (std::find(observed->outfits.begin(), observed->outfits.end(), outfit) == observed->outfits.end()) return false;
  }

  const json::Value* avatar_before = result_fact(before.result, "avatarGlobalObjectId");
  const json::Value* avatar_after = result_fact(after.result, "avatarGlobalObjectId");
  if (!json::json_value_eq(avatar_before != nullptr ? *avatar_before : json::Value(),
                           avatar_after != nullptr ? *avatar_after : json::Value())) {
    return false;
  }

  const json::Value* instances_before = result_fact(before.result, "instances");
  const json::Value* instances_after = result_fact(after.result, "instances");
  if (instances_before == nullptr || !instances_before->is_array() || instances_after == nullptr ||
      !instances_after->is_array() || instances_after->as_array().size() != observed->outfits.size() ||
      first_entry_with_source(*instances_after, removed) != nullptr) {
    return false;
  }
  for (const OutfitSelection& outfit : expected) {
    const json::Value* was = first_entry_with_source(*instances_before, outfit.source_id);
    const json::Value* is = first_entry_with_source(*instances_after, outfit.source_id);
    if (was == nullptr || is == nullptr || !json::json_value_eq(*was, *is)) return false;
  }

  const json::Value* avatars_before = result_fact(before.result, "avatars");
  const json::Value* avatars_after = result_fact(after.result, "avatars");
  if (avatars_before == nullptr || !avatars_before->is_array() || avatars_after == nullptr ||
      !avatars_after->is_array() || avatars_before->as_array().size() != avatars_after->as_array().size()) {
    return false;
  }
  for (const json::Value& entry : avatars_before->as_array()) {
    const json::Value* active = entry.get("activeTarget");
    if (active != nullptr && active->is_bool() && active->as_bool()) continue;
    const auto& list = avatars_after->as_array();
    if (std::none_of(list.begin(), list.end(), [&](const json::Value& v) { return json::json_value_eq(entry, v); })) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<json::Value, core::AppErrorV1> build_outfit_removal_plan(ProductionRun run, std::string_view source_id) {
  if (!run.selection) return unexpected(must_inspect("Inspect the completed line before removing an outfit."));
  const auto& outfits = run.selection->outfits;
  if (std::none_of(outfits.begin(), outfits.end(), [&](const OutfitSelection& o) { return o.source_id == source_id; })) {
    return unexpected(
        build_kelm_production_error(kelm_codes::outfit_invalid, "Select one outfit the active Avatar currently wears."));
  }
  if (outfits.size() < 2) {
    return unexpected(build_kelm_production_error(
        kelm_codes::last_outfit,
        "This production face requires at least one outfit to remain. Use a separate line to prepare a bare Avatar."));
  }
  json::Value* facts = run.result.is_object() ? run.result.as_object().find("facts") : nullptr;
  json::Value no_facts;
  // The checked report is the one the plan hands out: the stored facts are read once, by moving,
  // and only the outfit's own inventory is kept.
  TELVO_TRY(CheckedOutfitRemovalReport report,
            take_outfit_removal_inventory(facts != nullptr ? *facts : no_facts, source_id));
  if (!report.inventories) return unexpected(must_inspect("Reinspect to obtain the owned-object removal inventory."));
  const std::optional<OutfitRemoval> removal = find_outfit_removal_entry(std::move(*report.inventories), source_id);
  if (!removal) return unexpected(must_inspect("Reinspect the outfit's owned-object inventory."));
  if (!removal->blocked_reason.empty()) {
    return unexpected(build_kelm_production_error(
        kelm_codes::outfit_removal_blocked,
        "Removal is blocked: " + removal->blocked_reason + ". Reinspect or resolve it in Unity."));
  }
  const json::Value* avatar = result_fact(run.result, "avatarGlobalObjectId");
  if (avatar == nullptr || !avatar->is_string() || avatar->as_string() != removal->avatar_global_object_id) {
    return unexpected(must_inspect("The active Avatar's identity changed."));
  }

  json::Value removal_value = write_value(*removal);
  json::Object bound;
  bound.insert("runId", run.run_id);
  bound.insert("revision", run.revision);
  bound.insert("projectFingerprint", run.project_fingerprint);
  bound.insert("unityFingerprint", run.unity_fingerprint);
  bound.insert("selection", write_value(*run.selection));
  bound.insert("removal", removal_value);
  json::Object plan;
  plan.insert("schemaVersion", "0.1");
  plan.insert("runId", run.run_id);
  plan.insert("planDigest", hex_lower(sha256_digest_bytes(encode_json_value_compact(json::Value(std::move(bound))))));
  plan.insert("removal", std::move(removal_value));
  return json::Value(std::move(plan));
}

Result<json::Value, core::AppErrorV1> plan_outfit_removal(KelmProductionService& service, std::string_view run_id,
                                                          std::string_view source_id) {
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  if (needs_face_tracking_manual_replay(run)) return unexpected(face_tracking_manual_replay_error());
  if (run.phase != "succeeded" || !selection_matches_observed(run)) {
    return unexpected(must_inspect("Inspect the completed line before removing an outfit."));
  }
  TELVO_TRY_VOID(require_project_unchanged(service, run));
  return build_outfit_removal_plan(std::move(run), source_id);
}

Result<void, core::AppErrorV1> verify_outfit_removal_result(const ProductionRun& before, const ProductionRun& after,
                                                            std::string_view removed_source_id) {
  if (retained_exactly(before, after, removed_source_id)) return {};
  return unexpected(removal_unverified("Unity did not retain exactly the other outfits and owned Avatars."));
}

Result<void, core::AppErrorV1> outfit_removal_steps(KelmProductionService& service, ProductionRun& run,
                                                    const TaskHandle& task, const OutfitRemoval& removal,
                                                    std::string_view source_id, const ProductionRun& before,
                                                    FlowProtection& protection) {
  KelmUnityAdapter& adapter = service.unity_adapter();
  TELVO_TRY_VOID(protect_work_project(service, run, task, RevisionTrigger::outfit_removal, std::nullopt, run.optimizer,
                                      protection));

  TELVO_TRY_VOID(begin_run_step(service, run, task, "outfit_removal", "Remove the confirmed owned outfit and its switch"));
  {
    TELVO_TRY(auto context, unity_step_context(service, run, task));
    TELVO_TRY(const KelmOperationReceipt receipt, adapter.run_outfit_removal_operation(run, removal, *context));
    TELVO_TRY_VOID(check_removal_receipt(receipt, run, removal, source_id));
  }
  TELVO_TRY_VOID(require_not_cancelled(task));

  TELVO_TRY_VOID(begin_run_step(service, run, task, "inspect", "Recheck the remaining outfits in Unity"));
  TELVO_TRY_VOID(inspect_run_in_unity(service, run, task));
  TELVO_TRY_VOID(require_not_cancelled(task));
  TELVO_TRY_VOID(verify_outfit_removal_result(before, run, source_id));

  std::erase_if(run.selection->outfits, [&](const OutfitSelection& o) { return o.source_id == source_id; });
  std::erase_if(run.applied_fits, [&](const AppliedFit& f) { return f.source_id == source_id; });
  run.phase = "succeeded";
  run.confirmed_digest.reset();
  return {};
}

Result<void, core::AppErrorV1> remove_outfit(KelmProductionService& service, std::string_view run_id,
                                             std::string_view source_id, std::string_view plan_digest, bool confirmed,
                                             const TaskHandle& task) {
  if (!confirmed) {
    return unexpected(build_kelm_production_error(
        kelm_codes::confirmation_required, "Confirm the outfit, its menu and all listed scene additions before removal."));
  }
  TELVO_TRY_VOID(require_run_project_closed(service, run_id));
  TELVO_TRY(const json::Value plan, plan_outfit_removal(service, run_id, source_id));
  const json::Value* fresh_digest = plan.get("planDigest");
  if (fresh_digest == nullptr || !fresh_digest->is_string() || fresh_digest->as_string() != plan_digest) {
    return unexpected(build_kelm_production_error(kelm_codes::plan_drift, "Review the current removal inventory again."));
  }
  auto removal = json::from_value<OutfitRemoval>(*plan.get("removal"));
  if (!removal) return unexpected(build_kelm_store_failed_from_json_error(removal.error()));

  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  const ProductionRun before = run;
  TELVO_TRY_VOID(require_project_unchanged(service, run));
  // Kept from the line as loaded: the check above may rewrite a legacy project fingerprint.
  return run_changing_flow(service, run, task, {"assembling"}, LineState(before), [&](FlowProtection& protection) {
    return outfit_removal_steps(service, run, task, *removal, source_id, before, protection);
  });
}

}  // namespace telvo::orchestrator
