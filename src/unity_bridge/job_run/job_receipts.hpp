// Reconciling the editor's receipt of a production job with the approved plan's jobs: one job
// entry per executed or failed step (step i belongs to planned job i), the plan deviations
// (guard_skip, source_fallback, partial_completion) and the recovery point of the snapshot the
// editor took. The plan names every entry and deviation by its planned "jobId".
//
// Pure apart from the clock and the id counter (a surplus step without a planned id gets a new
// id); any thread; cannot fail.
#pragma once

#include <string>
#include <string_view>

#include "core/json_value.hpp"
#include "unity_bridge/bridge_records.hpp"

namespace telvo::core {
class Clock;
}

namespace telvo::unity_bridge {

struct JobReceiptLists {
  json::Array jobs;
  json::Array plan_deviations;
  json::Array recovery_points;
};

JobReceiptLists reconcile_job_receipt(const UnityResult& result, const json::Value& plan, std::string_view command_id,
                                      std::string_view plan_hash, std::string_view run_status,
                                      const core::Clock& clock);

}  // namespace telvo::unity_bridge
