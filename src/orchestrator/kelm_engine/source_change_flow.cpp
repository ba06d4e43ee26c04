#include "orchestrator/kelm_engine/source_change_flow.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "orchestrator/kelm_engine/face_tracking_marker.hpp"
#include "orchestrator/kelm_engine/prepare_flow.hpp"
#include "orchestrator/kelm_engine/production_revisions.hpp"
#include "orchestrator/kelm_engine/restore_points.hpp"
#include "orchestrator/kelm_engine/run_helpers.hpp"
#include "orchestrator/kelm_engine/run_steps.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/optimizer_receipts.hpp"
#include "orchestrator/kelm_production/selection_validation.hpp"
#include "orchestrator/kelm_production/switch_groups.hpp"

namespace telvo::orchestrator {

namespace {

bool may_change(const std::string& phase) {
  return phase == "ready" || phase == "failed" || phase == "stopped" || phase == "succeeded";
}

}  // namespace

Result<void, core::AppErrorV1> change_run_sources(KelmProductionService& service, std::string_view run_id,
                                                  std::vector<SourceChoice> choices, const TaskHandle& task) {
  TELVO_TRY_VOID(validate_production_sources(choices));
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  if (needs_face_tracking_manual_replay(run)) return unexpected(face_tracking_manual_replay_error());
  if (run.sources.empty() || !may_change(run.phase)) {
    return unexpected(build_kelm_production_error(kelm_codes::inspect_required, "Check the work project again before changing its materials."));
  }
  TELVO_TRY_VOID(require_listed_sources(service, choices));
  if (sorted_choice_keys(choices) == sorted_choice_keys(run.choices)) {
    return unexpected(build_kelm_production_error(kelm_codes::sources_unchanged, "Choose a different set of materials for this line."));
  }
  TELVO_TRY_VOID(require_project_unchanged(service, run));
  const SourceSnapshot previous{run.choices, run.sources};
  const std::optional<OptimizerState> previous_optimizer = run.optimizer;
  run.confirmed_digest.reset();

  auto steps = [&](FlowProtection& protection) -> Result<void, core::AppErrorV1> {
    KelmUnityAdapter& adapter = service.unity_adapter();
    TELVO_TRY_VOID(protect_work_project(service, run, task, RevisionTrigger::materials, previous, previous_optimizer,
                                        protection));
    TELVO_TRY_VOID(begin_run_step(service, run, task, "materials", "Change the line's materials"));
    run.choices = choices;
    TELVO_TRY(run.sources, adapter.import_chosen_materials(run, previous.sources, task));
    TELVO_TRY_VOID(save_production_run(service, run));
    TELVO_TRY_VOID(begin_run_step(service, run, task, "inspect", "Identify actual Avatar and outfit prefabs"));
    TELVO_TRY_VOID(inspect_run_in_unity(service, run, task));
    TELVO_TRY_VOID(require_not_cancelled(task));
    if (std::optional<AssemblySelection> selection = std::exchange(run.selection, std::nullopt)) {
      run.selection = keep_carried_selection(carry_selection_to_sources(run.sources, run.prefabs, std::move(*selection)));
    }
    run.recipe_id.reset();
    run.recipe_source_hashes.clear();
    run.recipe_materials.clear();
    run.material_choices.clear();
    run.recipe_material_sources.clear();
    run.recipe_differences.clear();
    run.applied_fits.clear();
    run.optimizer.reset();
    collect_optimizer_warnings(run);
    run.completed_at.reset();
    run.phase = "ready";
    return {};
  };
  using Kept = KeptFields<&ProductionRun::choices, &ProductionRun::sources, &ProductionRun::optimizer>;
  return run_changing_flow(service, run, task, {"preparing"}, Kept(run), steps);
}

}  // namespace telvo::orchestrator
