// The list rules of the Kelm routes: the Unity lane's running and queued work as lane entries,
// the pruning of lane entries at each admission, the sources that runs can use, and the check
// that a reviewed list names each item once.
//
// Pure functions over values the caller holds; the routes call the lane rules under their
// lane-entries lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "orchestrator/kelm_production/fit_records.hpp"
#include "orchestrator/kelm_production/production_source.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::provider_host {

// One piece of Unity-lane work that the router admitted.
struct LaneEntry {
  std::string task_id;
  std::string run_id;
  std::string operation;  // the full method name that admitted it
  friend bool operator==(const LaneEntry&, const LaneEntry&) = default;
};
TELVO_JSON_DECLARE_RECORD(LaneEntry);

using orchestrator::ProductionSource;

// One run of "kelm.production.list" as the interrupted-work view presents it; `projectGone` is
// written only when true, `recipeId` only when the run's recipe still loads.
struct RunListEntry {
  std::string run_id;
  std::string phase;
  std::vector<std::string> source_names;  // the first three sources
  bool project_gone = false;
  std::optional<std::string> recipe_id;
  friend bool operator==(const RunListEntry&, const RunListEntry&) = default;
};
TELVO_JSON_DECLARE_RECORD(RunListEntry);

// One stored fit of "kelm.production.listFits".
struct SavedFitEntry {
  std::string fit_id;
  std::string name;
  std::string created_at;
  std::string updated_at;
  orchestrator::FitIdentity garment;
  orchestrator::FitIdentity avatar;
  std::uint64_t object_count = 0;
  friend bool operator==(const SavedFitEntry&, const SavedFitEntry&) = default;
};
TELVO_JSON_DECLARE_RECORD(SavedFitEntry);

// One garment change that a work project reports, with the fits store's digest of it.
struct FitChangesEntry {
  std::string source_id;
  std::vector<orchestrator::FitObject> moved;
  std::vector<std::string> missing;
  std::string changes_digest;
  friend bool operator==(const FitChangesEntry&, const FitChangesEntry&) = default;
};
TELVO_JSON_DECLARE_RECORD(FitChangesEntry);

// For each lane task id, in lane order, the first entry (in admission order) that carries it; ids
// without an entry give nothing.
std::vector<LaneEntry> list_lane_entries(const std::vector<std::string>& task_ids,
                                         const std::vector<LaneEntry>& entries);

// The lane's running ids followed by its queued ids, as they are.
std::vector<std::string> live_lane_task_ids(const orchestrator::TaskLaneSnapshot& lane);

// After a successful submission: keeps the entries whose task is live, in order, and appends the
// new entry.
void admit_lane_entry(std::vector<LaneEntry>& entries, const std::vector<std::string>& live_task_ids,
                      LaneEntry admitted);

}  // namespace telvo::provider_host
