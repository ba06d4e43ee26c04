#include "provider_host/families/kelm_production/route_entries.hpp"

#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_fits/fit_files.hpp"
#include "orchestrator/kelm_production/run_checks.hpp"
#include "orchestrator/kelm_recipe/saved_recipe_store.hpp"

namespace telvo::provider_host {

RunListEntry build_run_list_entry(const orchestrator::ProductionRun& run, orchestrator::KelmProductionService& service) {
  RunListEntry entry;
  entry.run_id = run.run_id;
  entry.phase = run.phase;
  for (std::size_t i = 0; i < run.sources.size() && i < 3; ++i) entry.source_names.push_back(run.sources[i].item_name);
  entry.project_gone = orchestrator::is_project_root_missing(run);
  if (run.recipe_id) {
    const orchestrator::SavedRecipeStore recipes{service.root(), [&service] { return service.clock().now_timestamp(); }};
    if (orchestrator::load_saved_recipe(recipes, *run.recipe_id).has_value()) entry.recipe_id = run.recipe_id;
  }
  return entry;
}

SavedFitEntry build_saved_fit_entry(const orchestrator::StoredFit& fit) {
  return SavedFitEntry{fit.fit_id, fit.name, fit.created_at, fit.updated_at, fit.garment, fit.avatar,
                       static_cast<std::uint64_t>(fit.objects.size())};
}

FitChangesEntry build_fit_changes_entry(std::string_view run_id, const orchestrator::GarmentFitChanges& changes) {
  return FitChangesEntry{changes.source_id, changes.moved, changes.missing,
                         orchestrator::compute_fit_changes_digest(run_id, changes.source_id, changes)};
}

}  // namespace telvo::provider_host
