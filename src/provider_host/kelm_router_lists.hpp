// The list rules of the Kelm router: the Unity lane's running and queued work as lane entries,
// the pruning of lane entries at each admission, the sources that runs can use, the check that a
// reviewed list names each item once, and a failure's parameters as error-envelope pairs.
//
// Pure functions over values the caller holds; the router calls the lane rules under its
// lane-entries lock.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_record.hpp"
#include "orchestrator/runtime.hpp"
#include "provider_host/frame_protocol.hpp"

namespace telvo::provider_host {

// One piece of Unity-lane work that the router admitted.
struct LaneEntry {
  std::string task_id;
  std::string run_id;
  std::string operation;  // the full method name that admitted it
  friend bool operator==(const LaneEntry&, const LaneEntry&) = default;
};
TELVO_JSON_DECLARE_RECORD(LaneEntry);

// One held material source that a run can use; `sha256` is left out when unknown.
struct ProductionSource {
  std::string source_id;
  std::string item_id;
  std::string item_name;
  std::string name;
  std::vector<std::string> product_ids;
  std::optional<std::string> sha256;
  friend bool operator==(const ProductionSource&, const ProductionSource&) = default;
};
TELVO_JSON_DECLARE_RECORD(ProductionSource);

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

// The distinct texts of a reviewed list (byte-wise); the router accepts the list only when the
// set is as large as the list.
std::set<std::string> distinct_review_items(const std::vector<std::string>& items);

// A failure's parameters in ascending name order, one pair each.
std::vector<EnvelopeParam> error_params_as_pairs(const core::ParamMap& params);

}  // namespace telvo::provider_host
