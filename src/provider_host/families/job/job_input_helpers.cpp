#include "provider_host/families/job/job_input_helpers.hpp"

namespace telvo::provider_host {

std::vector<json::Value> collect_job_inputs(const json::Array& jobs) {
  std::vector<json::Value> out;
  out.reserve(jobs.size());
  for (const json::Value& job : jobs) {
    const json::Value* inputs = job.is_object() ? job.get("inputs") : nullptr;
    out.push_back(inputs != nullptr ? *inputs : json::Value());
  }
  return out;
}

}  // namespace telvo::provider_host
