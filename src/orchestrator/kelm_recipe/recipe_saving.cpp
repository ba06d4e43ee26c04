#include "orchestrator/kelm_recipe/recipe_saving.hpp"

#include "core/json_record.hpp"
#include "core/time.hpp"
#include "orchestrator/kelm_engine/face_tracking_marker.hpp"
#include "orchestrator/kelm_engine/run_helpers.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/run_checks.hpp"
#include "orchestrator/kelm_recipe/recipe_capture.hpp"
#include "orchestrator/kelm_recipe/recipe_lines.hpp"
#include "orchestrator/kelm_recipe/recipe_origins.hpp"
#include "orchestrator/kelm_recipe/recipe_sharing.hpp"
#include "orchestrator/kelm_recipe/recipe_store_failure.hpp"
#include "orchestrator/kelm_recipe/saved_recipe_store.hpp"

namespace telvo::orchestrator {

namespace {

core::AppErrorV1 inspect_required() {
  return build_kelm_production_error(kelm_codes::inspect_required, "Reinspect current project changes before saving a Recipe.");
}

}  // namespace

std::optional<RecipeAdjustments> capture_run_recipe_adjustments(KelmProductionService& service,
                                                                const ProductionRun& run) {
  RecipeAdjustments adjustments;
  adjustments.lighting = recipe_lighting_from_material_lighting(service.checks().capture_material_lighting(run));
  adjustments.sdk_fixes = run.sdk_fixes_applied;
  adjustments.fits = recipe_fits_from_applied_fits(run.applied_fits, run.sources);
  adjustments.optimizer = run.optimizer && run.optimizer->enabled;
  if (adjustments.lighting.empty() && adjustments.sdk_fixes.empty() && adjustments.fits.empty() &&
      !adjustments.optimizer) {
    return std::nullopt;
  }
  return adjustments;
}

Result<StoredRecipeDocument, core::AppErrorV1> save_run_as_recipe(KelmProductionService& service,
                                                                  std::string_view run_id,
                                                                  const std::string& recipe_id,
                                                                  const std::string& title) {
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  if (needs_face_tracking_manual_replay(run)) return unexpected(face_tracking_manual_replay_error());
  if (run.phase != "succeeded" && run.phase != "ready") return unexpected(inspect_required());
  TELVO_TRY(const FingerprintCheck fingerprint, check_project_fingerprint(service, run));
  if (!fingerprint.matches) return unexpected(inspect_required());
  if (fingerprint.current != run.project_fingerprint) {
    run.project_fingerprint = fingerprint.current;
    TELVO_TRY_VOID(save_production_run(service, run));
  }

  TELVO_TRY(ProductionRecipe recipe,
            capture_recipe_from_run(run, recipe_id, title, capture_run_recipe_adjustments(service, run)));
  const SavedRecipeStore store = saved_recipe_store_of(service);
  TELVO_TRY_VOID(derive_recipe_from_run(store, service.unity_adapter(), run, recipe));

  const RecipeDocumentStore documents = saved_recipe_documents(store);
  TELVO_TRY_MAP(const auto existing, read_stored_recipe_document(documents, recipe_id),
                build_kelm_store_failed_from_recipe_store_error);
  if (existing) {
    return unexpected(build_kelm_production_error(kelm_codes::recipe_exists, "Save a revised Recipe under a new identity."));
  }
  TELVO_TRY_VOID(record_line_recipe_origin(store, run, recipe));
  TELVO_TRY_MAP(const json::Value value, json::to_value(recipe), build_kelm_store_failed_from_json_error);
  TELVO_TRY_MAP(StoredRecipeDocument stored, save_stored_recipe_document(documents, recipe_id, value, 0),
                build_kelm_store_failed_from_recipe_store_error);
  write_recipe_stills(store, run, recipe_id);
  return stored;
}

}  // namespace telvo::orchestrator
