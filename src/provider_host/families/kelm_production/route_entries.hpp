// The elements of the Kelm routes' lists: one line of "kelm.production.list", one garment's
// reported fit changes of "kelm.production.get" and one saved fit of "kelm.production.listFits".
// None fails on its input: the look-ups that can fail (the work project folder, the saved recipe)
// only decide whether an optional member is written.
//
// Any thread; they read the store's files and write nothing.
#pragma once

#include <string_view>

#include "orchestrator/kelm_production/fit_records.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/stored_fit_records.hpp"
#include "provider_host/families/kelm_production/kelm_router_lists.hpp"

namespace telvo::orchestrator {
class KelmProductionService;
}

namespace telvo::provider_host {

// `run` as the interrupted-work check shows it (check_run_needs_reinspect): its id, phase, the
// item names of its first three sources, projectGone when its work project folder cannot be
// found, and its recipe id when that saved recipe still loads.
RunListEntry build_run_list_entry(const orchestrator::ProductionRun& run, orchestrator::KelmProductionService& service);

// One garment's reported changes with the digest that binds them to this run and garment.
FitChangesEntry build_fit_changes_entry(std::string_view run_id, const orchestrator::GarmentFitChanges& changes);

// The stored fit without its objects, which are only counted.
SavedFitEntry build_saved_fit_entry(const orchestrator::StoredFit& fit);

}  // namespace telvo::provider_host
