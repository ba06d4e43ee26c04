// Taking a version of a production line: what the run knew just before a change of its work
// project (sources, selection, lighting, SDK fixes, package versions, fits, optimizer, texture
// settings) and a summary for the front end, inserted first in the run's versions, at most 50.
// The run is changed in memory only; the caller saves it.
//
// Runs on the thread of the flow that holds the run.
#pragma once

#include <cstddef>
#include <string>

#include "core/time.hpp"
#include "orchestrator/kelm_checks/check_services.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

inline constexpr std::size_t kMaxRevisions = 50;

// The new version's id. Never fails: unreadable inputs give empty or null values.
std::string take_production_revision(KelmCheckServices& checks, const core::Clock& clock, ProductionRun& run,
                                     RevisionTrigger before, bool edited_in_unity);

}  // namespace telvo::orchestrator
