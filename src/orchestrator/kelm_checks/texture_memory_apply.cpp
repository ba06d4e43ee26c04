#include "orchestrator/kelm_checks/texture_memory_apply.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "orchestrator/kelm_checks/texture_memory_facts.hpp"
#include "orchestrator/kelm_checks/texture_memory_plan.hpp"
#include "orchestrator/kelm_engine/engine_errors.hpp"
#include "orchestrator/kelm_engine/prepare_flow.hpp"
#include "orchestrator/kelm_engine/production_revisions.hpp"
#include "orchestrator/kelm_engine/restore_points.hpp"
#include "orchestrator/kelm_engine/run_steps.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_engine/unity_step_context.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/switch_groups.hpp"

namespace telvo::orchestrator {

namespace {

core::AppErrorV1 textures_invalid(std::string detail) {
  return build_kelm_production_error(kelm_codes::textures_invalid, std::move(detail));
}

core::AppErrorV1 verification_failed(std::string detail) {
  return build_kelm_production_error(kelm_codes::texture_verification_failed, std::move(detail));
}

Result<std::vector<TexturePlanEntry>, core::AppErrorV1> select_entries(const TextureMemoryPlan& plan,
                                                                       std::span<const std::string> textures) {
  std::vector<TexturePlanEntry> selected;
  std::set<std::string_view> named;
  for (const std::string& path : textures) {
    if (!named.insert(path).second) return unexpected(textures_invalid("Name each reviewed texture once."));
    const auto it = std::find_if(plan.entries.begin(), plan.entries.end(),
                                 [&](const TexturePlanEntry& e) { return e.proposed.path == path; });
    if (it == plan.entries.end()) return unexpected(textures_invalid("Choose reviewed texture entries."));
    selected.push_back(*it);
  }
  if (selected.empty()) return unexpected(textures_invalid("Choose at least one reviewed texture."));
  return selected;
}

// The new measurement of the platform holds every selected change, and the whole plan that was to
// reach its target does.
Result<void, core::AppErrorV1> verify_new_measurement(const ProductionRun& run, TexturePlatform platform,
                                                      std::span<const TexturePlanEntry> selected,
                                                      const TextureMemoryPlan& plan, TextureRank target) {
  const json::Value* facts = run.result.get("facts");
  const json::Value* measured = facts != nullptr ? facts->get("textureMemory") : nullptr;
  TELVO_TRY(const std::vector<TextureMemoryReport> reports,
            parse_texture_memory_facts(measured != nullptr ? *measured : json::Value()));
  const auto report = std::find_if(reports.begin(), reports.end(),
                                   [&](const TextureMemoryReport& r) { return r.platform == platform; });
  if (report == reports.end()) return unexpected(verification_failed("The texture recheck has no active Avatar."));
  for (const TexturePlanEntry& entry : selected) {
    if (!texture_change_reported(report->textures, entry.proposed.path, entry.proposed.format,
                                 entry.proposed.max_size, entry.estimated_bytes)) {
      return unexpected(verification_failed("Unity did not retain the reviewed texture settings."));
    }
  }
  if (selected.size() == plan.entries.size() && plan.reaches_target &&
      (!report->complete || report->total_bytes > texture_rank_limit(platform, target))) {
    return unexpected(verification_failed("The complete reviewed texture plan did not reach its predicted target."));
  }
  return {};
}

Result<void, core::AppErrorV1> texture_memory_steps(KelmProductionService& service, ProductionRun& run,
                                                    const TaskHandle& task, std::span<const TexturePlanEntry> selected,
                                                    TexturePlatform platform, const TextureMemoryPlan& plan,
                                                    TextureRank target, FlowProtection& protection) {
  KelmUnityAdapter& adapter = service.unity_adapter();
  TELVO_TRY_VOID(protect_work_project(service, run, task, RevisionTrigger::texture_memory, std::nullopt, run.optimizer,
                                      protection));

  TELVO_TRY_VOID(begin_run_step(service, run, task, "texture_memory", "Apply reviewed texture import settings"));
  std::vector<TextureImportChange> changes;
  changes.reserve(selected.size());
  for (const TexturePlanEntry& entry : selected) changes.push_back(entry.proposed);
  KelmOperationReceipt receipt;
  {
    TELVO_TRY(auto context, unity_step_context(service, run, task));
    TELVO_TRY(receipt, adapter.run_texture_import_operation(run, changes, *context));
  }
  if (task.task_cancellation_requested()) return unexpected(kelm_task_cancelled_error());
  if (receipt.editor_version != run.editor.version) {
    return unexpected(build_kelm_production_error(kelm_codes::editor_drift, "The actual Editor version changed."));
  }
  run.prefabs = std::move(receipt.prefabs);
  run.result = std::move(receipt.evidence);
  run.unity_fingerprint = std::move(receipt.project_fingerprint);

  TELVO_TRY_VOID(begin_run_step(service, run, task, "inspect", "Verify texture memory in Unity"));
  TELVO_TRY_VOID(inspect_run_in_unity(service, run, task));
  TELVO_TRY_VOID(require_not_cancelled(task));
  TELVO_TRY_VOID(verify_new_measurement(run, platform, selected, plan, target));
  run.phase = "succeeded";
  run.confirmed_digest.reset();
  return {};
}

}  // namespace

Result<void, core::AppErrorV1> apply_texture_memory_plan(KelmProductionService& service, std::string_view run_id,
                                                         TexturePlatform platform, TextureRank target,
                                                         std::string_view plan_digest,
                                                         std::span<const std::string> textures,
                                                         const TaskHandle& task) {
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  TELVO_TRY(const MeasuredTexturePlan measured, measure_texture_memory(service, run, platform, target));
  if (measured.digest != plan_digest) {
    return unexpected(build_kelm_production_error(kelm_codes::plan_drift, "Review the changed texture plan again."));
  }
  TELVO_TRY(const std::vector<TexturePlanEntry> selected, select_entries(measured.plan, textures));
  TELVO_TRY_VOID(require_project_unchanged(service, run));

  using Kept = KeptFields<&ProductionRun::prefabs, &ProductionRun::result, &ProductionRun::project_fingerprint,
                          &ProductionRun::unity_fingerprint, &ProductionRun::revision>;
  return run_changing_flow(service, run, task, {"assembling"}, Kept(run), [&](FlowProtection& protection) {
    return texture_memory_steps(service, run, task, selected, platform, measured.plan, target, protection);
  });
}

}  // namespace telvo::orchestrator
