#include "orchestrator/kelm_release/sdk_job_progress.hpp"

#include <string>

namespace telvo::orchestrator {

bool SdkProgressFilter::is_new(const SdkJobProgress& report) {
  if (last_ && *last_ == report) return false;
  last_ = report;
  return true;
}

json::Value sdk_progress_payload(std::string_view run_id, std::string_view step_key, std::string_view step_name,
                                 std::string_view job_key, json::Object job) {
  json::Object payload;
  payload.insert("operation", "kelm.production");
  payload.insert("runId", run_id);
  payload.insert("stage", step_key);
  payload.insert("name", step_name);
  payload.insert(std::string(job_key), json::Value(std::move(job)));
  return json::Value(std::move(payload));
}

}  // namespace telvo::orchestrator
