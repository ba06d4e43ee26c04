#include "orchestrator/kelm_engine/assembly_plan.hpp"

#include <algorithm>
#include <utility>

#include "core/json_codec.hpp"
#include "core/json_codec_path.hpp"
#include "core/unicode_text.hpp"
#include "orchestrator/kelm_engine/face_tracking_marker.hpp"
#include "orchestrator/kelm_engine/parameter_budget.hpp"
#include "orchestrator/kelm_engine/performance_prediction.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_engine/run_text.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/plan_digests.hpp"
#include "orchestrator/kelm_production/selection_validation.hpp"

namespace telvo::orchestrator {

namespace {

template <typename T>
Result<json::Value, core::AppErrorV1> plan_value_of(const T& value) {
  auto written = json::to_value(value);
  if (!written) return unexpected(build_kelm_store_failed_from_json_error(std::move(written).error()));
  return std::move(written).value();
}

json::Value plan_adjustments(const ProductionRun& run) {
  if (!run.recipe_adjustments) return json::Value(nullptr);
  json::Object adjustments;
  adjustments.insert("lighting", core::cant_fail(json::to_value(run.recipe_adjustments->lighting),
                                                 "recipe adjustments always write"));
  adjustments.insert("sdkFixes", core::cant_fail(json::to_value(run.recipe_adjustments->sdk_fixes),
                                                 "recipe adjustments always write"));
  if (run.recipe_adjustments->optimizer) adjustments.insert("optimizer", json::Value(true));
  return json::Value(std::move(adjustments));
}

}  // namespace

AssemblySelection clean_plan_selection(AssemblySelection selection) {
  for (OutfitSelection& outfit : selection.outfits) {
    if (core::is_blank_text(outfit.toggle_name)) outfit.toggle_name.clear();
  }
  return selection;
}

Result<json::Value, core::AppErrorV1> build_assembly_plan(KelmProductionService& service, std::string_view run_id,
                                                          const AssemblySelection& proposed) {
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  if (needs_face_tracking_manual_replay(run)) return unexpected(face_tracking_manual_replay_error());
  const AssemblySelection selection = clean_plan_selection(proposed);
  TELVO_TRY(json::Value selection_value, plan_value_of(selection));
  TELVO_TRY(json::Value editor, plan_value_of(run.editor));
  TELVO_TRY(json::Value project_root, plan_value_of(run.project_root));
  TELVO_TRY(json::Value materials, plan_value_of(run.recipe_materials));
  TELVO_TRY(json::Value choices, plan_value_of(run.material_choices));
  TELVO_TRY(json::Value differences, plan_value_of(run.recipe_differences));
  json::Object plan;
  plan.insert("schemaVersion", json::Value("0.1"));
  plan.insert("runId", json::Value(run.run_id));

  if (std::any_of(run.recipe_differences.begin(), run.recipe_differences.end(),
                  [](const RecipeDifference& d) { return d.kind == RecipeDifferenceKind::prefab_missing; })) {
    TELVO_TRY(std::string digest, compute_production_plan_digest(run, selection, {}));
    plan.insert("planDigest", json::Value(std::move(digest)));
    plan.insert("selection", std::move(selection_value));
    plan.insert("inputs", json::Value(json::Array()));
    plan.insert("materials", std::move(materials));
    plan.insert("materialChoices", std::move(choices));
    plan.insert("recipeDifferences", std::move(differences));
    plan.insert("canAssemble", json::Value(false));
    plan.insert("preserveOriginals", json::Value(true));
    plan.insert("officialSdkChecks", json::Value("not_run"));
    plan.insert("editor", std::move(editor));
    plan.insert("projectRoot", std::move(project_root));
    return json::Value(std::move(plan));
  }

  TELVO_TRY_VOID(validate_selection_against_observed(run, selection));
  const std::vector<RecipeFit> recipe_fits = run.recipe_adjustments ? run.recipe_adjustments->fits : std::vector<RecipeFit>();
  const std::vector<AppliedFit> fits =
      service.fits().load_applied_fits(service, run, selection, recipe_fits);
  TELVO_TRY(std::string digest, compute_production_plan_digest(run, selection, fits));
  plan.insert("planDigest", json::Value(std::move(digest)));
  plan.insert("inputs", json::Value(summarize_run_sources(run.sources, run.prefabs, selection)));
  plan.insert("selection", std::move(selection_value));
  plan.insert("editor", std::move(editor));
  plan.insert("projectRoot", std::move(project_root));
  plan.insert("canAssemble", json::Value(true));
  plan.insert("rebuild", json::Value(observed_avatar_prefab_changed(run, selection.avatar_prefab)));
  plan.insert("preserveOriginals", json::Value(true));
  plan.insert("officialSdkChecks", json::Value("not_run"));
  plan.insert("adjustments", plan_adjustments(run));
  plan.insert("fits", json::Value(fit_refs_from_applied_fits(fits)));
  plan.insert("parameterBudget", evaluate_parameter_budget(run, selection));
  plan.insert("prediction", predict_avatar_performance(run, selection));
  plan.insert("materials", std::move(materials));
  plan.insert("materialChoices", std::move(choices));
  plan.insert("recipeDifferences", std::move(differences));
  return json::Value(std::move(plan));
}

}  // namespace telvo::orchestrator
