// Removing the work project's snapshots that a line no longer refers to: every snapshot but the
// restore point and, while the face-tracking patch still needs a manual replay, the state before
// that patch. What the adapter reports is appended to the shared log "snapshot-prune.json" in the
// store root (an indented array of {at, runId, diagnostic}, oldest first, at most 50), rewritten
// through a flushed ".pending" file. Nothing is reported to the caller.
//
// Threads: the calling flow's thread, after it saved its run; the read, append and rewrite of
// the shared log run under the service's prune-log mutex, so that lines pruning at the same time
// keep each other's entries.
#pragma once

#include <string>
#include <vector>

#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

inline constexpr std::size_t kMaxPruneLogEntries = 50;

std::vector<std::string> snapshots_to_keep(const ProductionRun& run);
void prune_run_snapshots(KelmProductionService& service, const ProductionRun& run);

}  // namespace telvo::orchestrator
