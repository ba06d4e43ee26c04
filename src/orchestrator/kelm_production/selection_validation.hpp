// Checks that decide whether a choice of sources and a selection of prefabs may be used for a
// run, and predicates over a run's state. Each check returns the first failing rule's Kelm
// production error and changes nothing.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/selection_records.hpp"

namespace telvo::orchestrator {

// The observed selection in the run's facts: none when it is missing or null, an error when it
// is there but does not read as an AssemblySelection.
struct ObservedSelection {
  std::optional<AssemblySelection> selection;
  bool unreadable = false;
};
ObservedSelection read_observed_selection(const ProductionRun& run);

Result<void, core::AppErrorV1> validate_production_sources(std::span<const SourceChoice> choices);
Result<void, core::AppErrorV1> validate_assembly_selection(const ProductionRun& run,
                                                           const AssemblySelection& selection,
                                                           bool avatar_changed);
Result<void, core::AppErrorV1> validate_selection_against_observed(const ProductionRun& run,
                                                                   const AssemblySelection& selection);
Result<void, core::AppErrorV1> validate_existing_outfits_kept(const AssemblySelection& observed,
                                                              const AssemblySelection& requested);
bool observed_avatar_prefab_changed(const ProductionRun& run, std::string_view avatar_prefab);
bool selection_matches_observed(const ProductionRun& run);
enum class WatchedStepKind { snapshot, change, none };
// The newest step keyed "snapshot", "optimizer", "face_tracking", "texture_memory" or
// "outfit_removal" decides: snapshot, a change, or none of them.
WatchedStepKind newest_watched_step_kind(std::span<const ProductionStep> steps);
// A restore point is there and a step after the snapshot has begun to change the project.
bool is_assembly_step_running(const ProductionRun& run);

}  // namespace telvo::orchestrator
