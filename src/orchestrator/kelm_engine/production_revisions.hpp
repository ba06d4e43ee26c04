// Taking a version of a production line: what the run knew just before a change of its work
// project (sources, selection, lighting, SDK fixes, package versions, fits, optimizer, texture
// settings) and a summary for the front end, inserted first in the run's versions, at most 50.
// The run is changed in memory only; the caller saves it. Also the two checks of a version restore:
// the version's packages are still in the library unchanged, and whether the work project was
// edited in Unity since the line's last check.
//
// Runs on the thread of the flow or query that holds the run.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "core/time.hpp"
#include "orchestrator/kelm_engine/check_services.hpp"
#include "orchestrator/kelm_production/production_access.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

inline constexpr std::size_t kMaxRevisions = 50;

// The new version's id. Never fails: unreadable inputs give empty or null values.
std::string take_production_revision(KelmCheckServices& checks, const core::Clock& clock, ProductionRun& run,
                                     RevisionTrigger before, bool edited_in_unity);

// The adapter's error unchanged, or "revision_source_missing" naming every source that is gone or
// changed (its digest compared as text).
Result<void, core::AppErrorV1> check_revision_sources(KelmUnityAdapter& adapter,
                                                      std::span<const RevisionSource> sources);
// The work project's fingerprint differs from the run's, or cannot be taken.
bool project_edited_in_unity(KelmProductionAccess& access, const ProductionRun& run);

}  // namespace telvo::orchestrator
