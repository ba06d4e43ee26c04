// The job input list of an approved plan: what the plan's local resolution digest is computed
// over.
//
// A pure function; any thread.
#pragma once

#include <vector>

#include "core/json_value.hpp"

namespace telvo::provider_host {

// One entry per job, in job order: a copy of the job's `inputs` member (exact name) when the job
// is an object holding one, otherwise null.
std::vector<json::Value> collect_job_inputs(const json::Array& jobs);

}  // namespace telvo::provider_host
