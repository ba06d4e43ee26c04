#include "orchestrator/kelm_checks/lighting_apply.hpp"

#include <set>
#include <vector>

#include "orchestrator/kelm_checks/light_limit_files.hpp"
#include "orchestrator/kelm_checks/lighting_plan.hpp"
#include "orchestrator/kelm_engine/engine_errors.hpp"
#include "orchestrator/kelm_engine/prepare_flow.hpp"
#include "orchestrator/kelm_engine/production_revisions.hpp"
#include "orchestrator/kelm_engine/restore_points.hpp"
#include "orchestrator/kelm_engine/run_steps.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {

namespace {

core::AppErrorV1 materials_invalid(std::string detail) {
  return build_kelm_production_error(kelm_codes::materials_invalid, std::move(detail));
}

// Copies of the plan's entries named by `materials`, in their order.
Result<std::vector<LightingEntry>, core::AppErrorV1> select_entries(const LightingPlan& plan,
                                                                    std::span<const std::string> materials) {
  std::vector<LightingEntry> selection;
  std::set<std::string_view> named;
  for (const std::string& material : materials) {
    if (!named.insert(material).second) return unexpected(materials_invalid("Name each material once."));
    const auto it = std::find_if(plan.entries.begin(), plan.entries.end(),
                                 [&](const LightingEntry& e) { return e.material == material; });
    if (it == plan.entries.end()) return unexpected(materials_invalid(material + " is not a reviewed lighting entry."));
    selection.push_back(*it);
  }
  if (selection.empty()) return unexpected(materials_invalid("Choose at least one reviewed material."));
  return selection;
}

}  // namespace

Result<void, core::AppErrorV1> lighting_apply_steps(KelmProductionService& service, ProductionRun& run,
                                                    const TaskHandle& task, FlowProtection& protection,
                                                    std::span<const LightingEntry> entries, std::string_view phase) {
  TELVO_TRY_VOID(protect_work_project(service, run, task, RevisionTrigger::lighting, std::nullopt, run.optimizer,
                                      protection));

  TELVO_TRY_VOID(begin_run_step(service, run, task, "lighting", "Align lilToon brightness limits"));
  TELVO_TRY_VOID(write_material_light_limits(run.project_root, entries));
  if (task.task_cancellation_requested()) return unexpected(kelm_task_cancelled_error());

  TELVO_TRY_VOID(begin_run_step(service, run, task, "inspect", "Recheck the work project in Unity"));
  TELVO_TRY_VOID(inspect_run_in_unity(service, run, task));
  TELVO_TRY_VOID(require_not_cancelled(task));
  TELVO_TRY_VOID(verify_material_light_limits(run.project_root, entries));
  run.phase = std::string(phase);
  run.confirmed_digest.reset();
  return {};
}

Result<void, core::AppErrorV1> apply_lighting_plan(KelmProductionService& service, std::string_view run_id,
                                                   std::string_view plan_digest,
                                                   std::span<const std::string> materials, const TaskHandle& task) {
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  TELVO_TRY(const LightingPlan plan, build_lighting_plan(service, run));
  if (plan.plan_digest != plan_digest) {
    return unexpected(build_kelm_production_error(kelm_codes::plan_drift, "The reviewed lighting plan changed. Review it again."));
  }
  TELVO_TRY(const std::vector<LightingEntry> selection, select_entries(plan, materials));
  TELVO_TRY_VOID(require_project_unchanged(service, run));

  const std::string phase = run.phase;
  using Kept = KeptFields<&ProductionRun::prefabs, &ProductionRun::result, &ProductionRun::project_fingerprint,
                          &ProductionRun::unity_fingerprint>;
  return run_changing_flow(service, run, task, {"assembling"}, Kept(run), [&](FlowProtection& protection) {
    return lighting_apply_steps(service, run, task, protection, selection, phase);
  });
}

Result<ProductionRun, core::AppErrorV1> load_release_ready_run(KelmProductionAccess& access, std::string_view run_id) {
  TELVO_TRY(ProductionRun run, access.load_production_run(run_id));
  if (run.phase != "succeeded") {
    return unexpected(build_kelm_production_error(kelm_codes::result_not_ready, "Assemble the Avatar before releasing it."));
  }
  const json::Value* facts = run.result.get("facts");
  const json::Value* identity = facts != nullptr ? facts->get("avatarGlobalObjectId") : nullptr;
  if (identity == nullptr || !identity->is_string() || identity->as_string().empty()) {
    return unexpected(build_kelm_production_error(kelm_codes::result_invalid, "The result has no Avatar identity. Check it again."));
  }
  return run;
}

}  // namespace telvo::orchestrator
