#include "provider_host/families/shared/warehouse_part.hpp"

#include <span>
#include <string>
#include <vector>

#include "acquisition/booth_pages/dependency_queries.hpp"
#include "acquisition/library_downloads/library_download_batches.hpp"
#include "acquisition/library_downloads/library_download_service.hpp"
#include "acquisition/library_views/removal_overlap.hpp"
#include "acquisition/library_views/source_reconciliation.hpp"
#include "acquisition/recipe_drafts/recipe_drafts.hpp"
#include "acquisition/recipe_drafts/stored_recipe_sources.hpp"
#include "acquisition/warehouse/leftover_recovery.hpp"
#include "acquisition/warehouse/warehouse_tasks.hpp"
#include "core/diagnostics.hpp"
#include "core/line_text.hpp"
#include "orchestrator/documents/document_store.hpp"
#include "orchestrator/kelm_recipe/saved_recipe_store.hpp"
#include "provider_host/families/shared/material_part.hpp"
#include "provider_host/families/shared/material_vpm_stager.hpp"
#include "provider_host/routing/route_facilities.hpp"

namespace telvo::provider_host {

namespace {

// What removals check for references: the recipe selection drafts, the job stores' recipes (with
// job execution settings) and the Kelm production store's recipes.
acquisition::RemovalReferenceSources removal_reference_sources(const HostInputs& inputs,
                                                               std::shared_ptr<acquisition::RecipeDraftStore> drafts,
                                                               const std::shared_ptr<core::Clock>& clock) {
  auto documents = [&clock](std::filesystem::path folder) -> std::shared_ptr<acquisition::RecipeDocumentSource> {
    return std::make_shared<acquisition::StoredRecipeDocumentSource>(orchestrator::RecipeDocumentStore{
        std::move(folder), [clock] { return clock->now_timestamp(); }});
  };
  acquisition::RemovalReferenceSources sources;
  sources.drafts = std::make_shared<acquisition::StoredDraftDocumentSource>(std::move(drafts));
  if (inputs.job_execution && !inputs.job_execution->folders.recipes.empty()) {
    sources.job_store_recipes = documents(inputs.job_execution->folders.recipes);
  }
  sources.kelm_recipes =
      documents(orchestrator::recipes_directory_name(acquisition_base_folder(inputs.warehouse->root) / "kelm-production"));
  return sources;
}

}  // namespace

std::filesystem::path acquisition_base_folder(std::filesystem::path warehouse_root) {
  if (!warehouse_root.has_filename() && warehouse_root.has_relative_path()) warehouse_root = warehouse_root.parent_path();
  return warehouse_root.has_relative_path() ? warehouse_root.parent_path() : warehouse_root;
}

Result<void, HostError> add_warehouse_part(RoutePartContext& context) {
  const HostInputs& inputs = context.inputs;
  if (!inputs.warehouse) return {};
  RouteFacilities& f = context.facilities;
  // What a killed delivery or expansion left beside the items, before any task writes there.
  const auto leftovers = acquisition::recover_interrupted_replacements(*inputs.bdl_store, inputs.warehouse->root);
  if (leftovers != acquisition::LeftoverRecoveryReport{}) {
    core::report(f.diagnostics,
                 core::fill_line(kInterruptedReplacements, {std::to_string(leftovers.removed),
                                                            std::to_string(leftovers.restored),
                                                            std::to_string(leftovers.kept)}));
  }
  TELVO_TRY(f.runtimes.acquisition, context.open_runtime());
  acquisition::LibraryDownloadServiceInputs library;
  library.tasks = f.store;
  library.library = inputs.bdl_store;
  library.runtime = f.runtimes.acquisition;
  library.clock = f.clock;
  library.library_root = inputs.warehouse->root;
  library.hooks.removal_plan_touches_batch = [store = inputs.bdl_store](
                                                 std::string_view plan, const std::vector<std::string>& copy_ids,
                                                 std::string_view product_id) {
    return acquisition::check_download_removal_overlap(plan, copy_ids, product_id, *store);
  };
  // One copy-writes lock for downloads and maintenance; the maintenance locks also hold the
  // proof map that the reconcile tasks fill and the library views read.
  library.copy_writes = std::make_shared<acquisition::CopyWritesLock>();
  auto locks = std::make_shared<acquisition::LibraryMaintenanceLocks>(library.copy_writes);
  // The proofs of earlier reconciliations are read when first needed, not at start.
  locks->proof_loader = [store = f.store]() -> Result<acquisition::ProofMap, std::string> {
    auto proofs = acquisition::load_reconcile_proofs(*store);
    if (!proofs.has_value()) return unexpected(proofs.error().to_string());
    return std::move(proofs).value();
  };
  library.hooks.make_reconcile_task_body = [locks, root = inputs.warehouse->root, store = inputs.bdl_store](
                                               std::vector<bdl_store::LibraryCopyRow> copies, std::string key) {
    acquisition::ReconcileTaskInput input;
    input.copies = std::move(copies);
    input.reconcile_key = std::move(key);
    input.managed_root = root;
    input.library = store;
    input.locks = locks.get();
    // The body keeps the locks it points at alive.
    return orchestrator::TaskBody(
        [locks, body = acquisition::reconcile_sources_task_body(std::move(input))](
            const orchestrator::TaskHandle& handle) { return body(handle); });
  };
  auto opened = acquisition::open_library_download_service(std::move(library));
  if (!opened.has_value()) return unexpected(HostError::store(opened.error()));

  auto warehouse = std::make_shared<WarehouseFacilities>();
  warehouse->settings = *inputs.warehouse;
  warehouse->library_downloads = std::move(opened).value();
  auto maintenance = std::make_shared<acquisition::LibraryMaintenanceContext>();
  maintenance->warehouse_root = inputs.warehouse->root;
  maintenance->task_store = f.store;
  maintenance->task_runtime = f.runtimes.acquisition;
  maintenance->library = inputs.bdl_store;
  maintenance->locks = locks.get();
  warehouse->recipe_drafts = acquisition::new_recipe_draft_store(
      acquisition_base_folder(inputs.warehouse->root) / "recipe-selection-drafts", f.clock);
  maintenance->references = removal_reference_sources(inputs, warehouse->recipe_drafts, f.clock);
  maintenance->downloads_touch_removal = [downloads = std::weak_ptr(warehouse->library_downloads)](
                                             std::span<const std::string> copy_ids,
                                             std::span<const std::string> product_ids)
      -> Result<acquisition::DownloadBusy, std::string> {
    auto service = downloads.lock();
    if (!service) return acquisition::DownloadBusy::not_busy;
    TELVO_TRY(const bool holds, acquisition::download_batch_holds_files(
                                    *service, std::vector<std::string>(copy_ids.begin(), copy_ids.end()),
                                    std::vector<std::string>(product_ids.begin(), product_ids.end())));
    return holds ? acquisition::DownloadBusy::busy : acquisition::DownloadBusy::not_busy;
  };
  warehouse->maintenance_locks = std::move(locks);
  warehouse->maintenance = std::move(maintenance);
  if (auto material = f.part<MaterialExecutionHost>()) {
    warehouse->vpm_stager = std::make_shared<MaterialVpmStager>(material->environment);
    warehouse->vpm_submitter = std::make_shared<acquisition::RuntimeVpmGenerationSubmitter>(
        f.runtimes.acquisition, inputs.bdl_store, f.clock, warehouse->vpm_stager);
  }
  warehouse->dependencies = std::make_shared<acquisition::DependencyQueriesExecutor>(
      inputs.bdl_store, acquisition::default_booth_settings());
  f.parts.add<WarehouseFacilities>(std::move(warehouse));
  return {};
}

}  // namespace telvo::provider_host
