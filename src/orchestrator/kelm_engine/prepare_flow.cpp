#include "orchestrator/kelm_engine/prepare_flow.hpp"

#include <limits>
#include <utility>

#include "core/json_codec.hpp"
#include "orchestrator/kelm_engine/engine_errors.hpp"
#include "orchestrator/kelm_engine/run_steps.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_engine/run_text.hpp"
#include "orchestrator/kelm_engine/unity_step_context.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/optimizer_receipts.hpp"
#include "orchestrator/kelm_production/run_checks.hpp"
#include "orchestrator/kelm_production/selection_validation.hpp"

namespace telvo::orchestrator {

namespace {

constexpr std::string_view kRecipeMissingCode = "telvo.kelm_production.recipe_missing";

std::vector<GarmentFitChanges> reported_fit_changes(const json::Value& result) {
  const json::Value* facts = result.get("facts");
  const json::Value* changes = facts != nullptr ? facts->get("fitChanges") : nullptr;
  if (changes == nullptr) return {};
  auto list = json::from_value<std::vector<GarmentFitChanges>>(*changes);
  return list ? std::move(*list) : std::vector<GarmentFitChanges>();
}

// The imported sources carry every digest that the recipe requires of them.
Result<void, core::AppErrorV1> check_recipe_source_hashes(const ProductionRun& run) {
  for (const auto& [source_id, digest] : run.recipe_source_hashes) {
    bool found = false;
    for (const PreparedSource& source : run.sources) {
      std::string_view bare = source.sha256;
      if (bare.starts_with("sha256:")) bare.remove_prefix(7);
      if (source.source_id == source_id && bare == digest) found = true;
    }
    if (!found) {
      return unexpected(build_kelm_production_error(
          kelm_codes::recipe_material_changed,
          "A resolved Recipe input changed before import. Restore the required original and retry."));
    }
  }
  return {};
}

Result<void, core::AppErrorV1> check_package_pins(const ProductionRun& run) {
  const json::Value* versions = run.result.get("packageVersions");
  for (const auto& [name, pinned] : run.package_pins) {
    const json::Value* installed = versions != nullptr ? versions->get(name) : nullptr;
    if (installed == nullptr || !installed->is_string() || installed->as_string() != pinned) {
      return unexpected(build_kelm_production_error(
          kelm_codes::recipe_dependency_mismatch, "Recipe requires " + name + " " + pinned + "; the prepared dependency differs."));
    }
  }
  return {};
}

Result<void, core::AppErrorV1> resolve_recipe_for_inspection(KelmProductionService& service, ProductionRun& run) {
  auto loaded = service.recipes().load_recipe_and_origin(service, *run.recipe_id);
  if (!loaded) {
    // A recipe deleted since never makes its line uninspectable.
    if (loaded.error().code == kRecipeMissingCode) return {};
    return unexpected(std::move(loaded).error());
  }
  const ProductionRecipe& recipe = loaded->recipe;
  if (run.recipe_materials.empty()) {
    const std::vector<HeldPackage> held = held_packages_from_sources(run.sources);
    TELVO_TRY(run.recipe_materials, service.recipes().apply_recipe_material_choices(recipe, held, {}));
    TELVO_TRY(run.recipe_material_sources, service.recipes().require_recipe_materials_resolved(run.recipe_materials));
  }
  TELVO_TRY(RecipeResolution resolution, service.recipes().resolve_recipe_materials(recipe, run, run.recipe_materials));
  run.selection = std::move(resolution.selection);
  run.recipe_adjustments = std::move(resolution.adjustments);
  run.recipe_differences = std::move(resolution.differences);
  return {};
}

}  // namespace

Result<void, core::AppErrorV1> require_not_cancelled(const TaskHandle& task) {
  return task.cancelled_error_if_requested("kelm-production");
}

Result<void, core::AppErrorV1> raise_run_revision(ProductionRun& run) {
  if (run.revision == std::numeric_limits<std::uint64_t>::max()) {
    return unexpected(build_kelm_production_error(kelm_codes::revision_invalid, "Run revision exhausted."));
  }
  ++run.revision;
  return {};
}

Result<void, core::AppErrorV1> refresh_project_fingerprint(KelmProductionService& service, ProductionRun& run,
                                                           const TaskHandle& task) {
  TELVO_TRY(UnityProgressGuard guard, report_unity_progress(service, run, task));
  TELVO_TRY(run.project_fingerprint, service.unity_adapter().fingerprint_work_project(run.project_root));
  return {};
}

Result<void, core::AppErrorV1> inspect_run_in_unity(KelmProductionService& service, ProductionRun& run,
                                                    const TaskHandle& task) {
  KelmOperationReceipt receipt;
  {
    TELVO_TRY(auto context, unity_step_context(service, run, task));
    TELVO_TRY(receipt, service.unity_adapter().run_prepare_operation(run, *context));
  }
  if (receipt.editor_version != run.editor.version) {
    return unexpected(build_kelm_production_error(kelm_codes::editor_drift, "Running Editor identity differs from the selected Editor."));
  }
  run.prefabs = std::move(receipt.prefabs);
  run.unity_fingerprint = std::move(receipt.project_fingerprint);
  run.result = std::move(receipt.evidence);
  collect_optimizer_warnings(run);
  run.fit_changes = reported_fit_changes(run.result);
  run.observed_at = format_now_utc_ticks(service.clock());
  if (run.recipe_id && !run.confirmed_digest) TELVO_TRY_VOID(resolve_recipe_for_inspection(service, run));
  TELVO_TRY_VOID(refresh_project_fingerprint(service, run, task));
  return raise_run_revision(run);
}

Result<void, core::AppErrorV1> prepare_production_run(KelmProductionService& service, std::string_view run_id,
                                                      const TaskHandle& task) {
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  run.task_id = task.task_id();
  auto steps = [&]() -> Result<void, core::AppErrorV1> {
    KelmUnityAdapter& adapter = service.unity_adapter();
    TELVO_TRY_VOID(begin_run_step(service, run, task, "project", "Prepare a managed work project"));
    TELVO_TRY_VOID(adapter.create_work_project(run, task));
    TELVO_TRY_VOID(begin_run_step(service, run, task, "materials", "Import the selected materials"));
    TELVO_TRY(run.sources, adapter.import_materials(run, task));
    TELVO_TRY_VOID(check_recipe_source_hashes(run));
    // The recorded sources make the line resumable over its project: that is on the disk first.
    TELVO_TRY_VOID(flush_work_project(run));
    TELVO_TRY_VOID(save_production_run(service, run));
    TELVO_TRY_VOID(begin_run_step(service, run, task, "inspect", "Identify actual Avatar and outfit prefabs"));
    TELVO_TRY_VOID(inspect_run_in_unity(service, run, task));
    TELVO_TRY_VOID(require_not_cancelled(task));
    run.phase = "ready";
    if (run.recipe_id) {
      TELVO_TRY_VOID(check_package_pins(run));
      if (run.selection) TELVO_TRY_VOID(validate_selection_against_observed(run, *run.selection));
    }
    return {};
  };
  return record_run_outcome(service, run, steps());
}

Result<void, core::AppErrorV1> reinspect_run(KelmProductionService& service, std::string_view run_id,
                                             const TaskHandle& task) {
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  if (run.sources.empty()) {
    return unexpected(build_kelm_production_error(
        kelm_codes::prepare_incomplete, "Preparation did not finish. Start a new preparation with the retained selections."));
  }
  run.task_id = task.task_id();
  run.error.reset();
  run.phase = "inspecting";
  auto steps = [&]() -> Result<void, core::AppErrorV1> {
    TELVO_TRY_VOID(begin_run_step(service, run, task, "reinspect", "Reinspect the retained work project"));
    TELVO_TRY_VOID(inspect_run_in_unity(service, run, task));
    run.phase = selection_matches_observed(run) ? "succeeded" : "ready";
    run.confirmed_digest.reset();
    return {};
  };
  return record_run_outcome(service, run, steps());
}

Result<void, core::AppErrorV1> require_project_unchanged(KelmProductionService& service, ProductionRun& run) {
  TELVO_TRY(FingerprintCheck check, check_project_fingerprint(service, run));
  if (!check.matches) {
    return unexpected(build_kelm_production_error(kelm_codes::project_drift, "The project changed. Reinspect it before assembly."));
  }
  run.project_fingerprint = std::move(check.current);
  return {};
}

Result<void, core::AppErrorV1> require_run_project_closed(KelmProductionService& service, std::string_view run_id) {
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  if (service.unity_adapter().is_project_locked_by_unity(run.project_root)) {
    return unexpected(build_kelm_production_error(
        kelm_codes::project_open, "Unity has this line's project open. Close that Unity window, then try again."));
  }
  return {};
}

Result<json::Value, core::AppErrorV1> open_run_in_unity(KelmProductionService& service, std::string_view run_id,
                                                        const TaskHandle& task) {
  TELVO_TRY_VOID(require_sdk_handoff_ready(service, run_id));
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  return service.unity_adapter().open_project_in_unity(run, task);
}

}  // namespace telvo::orchestrator
