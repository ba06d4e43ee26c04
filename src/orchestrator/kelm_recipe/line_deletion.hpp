// Deleting a production line with everything the Kelm production store keeps for it: its work
// project, release record, record files ("records/<runId>-..."), stills and, last, its line
// file; then the usual step durations are recomputed on the next listing. Trees are removed
// without following links: a link is removed as a link, nothing outside the store is touched;
// a store folder that is a link refuses the deletion ("store_failed") before anything is removed.
// A deletion that fails part-way keeps the line file, so it can be asked again.
//
// Runs on the deleting task's thread; the lane runs it alone.
#pragma once

#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"

namespace telvo::orchestrator {

Result<void, core::AppErrorV1> delete_production_run(KelmProductionService& service, std::string_view run_id);

}  // namespace telvo::orchestrator
