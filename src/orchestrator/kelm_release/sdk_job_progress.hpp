// What the upload and the local test share of the SDK's progress reports: dropping a report
// equal to the last one handed on (same stage, status and progress), so that the release record
// is stored only when something changed, and the payload of the task progress event.
//
// One filter per job, used on the job's thread only.
#pragma once

#include <optional>
#include <string_view>

#include "core/json_value.hpp"
#include "orchestrator/kelm_production/kelm_adapter_records.hpp"

namespace telvo::orchestrator {

class SdkProgressFilter {
 public:
  // True for a report that differs from the last one passed, which it then becomes.
  bool is_new(const SdkJobProgress& report);

 private:
  std::optional<SdkJobProgress> last_;
};

// {operation "kelm.production", runId, stage, name, <job_key>: job}.
json::Value sdk_progress_payload(std::string_view run_id, std::string_view step_key, std::string_view step_name,
                                 std::string_view job_key, json::Object job);

}  // namespace telvo::orchestrator
