// The run view of "kelm.production.get": the stored production run written as JSON, without the
// members the front end does not see (source asset paths, snapshot members, applied fits, the
// observation time, revision states). Removals follow the object rule (the last key takes the
// removed key's place), so the order of the remaining keys is part of the answer.
//
// Pure function; any thread.
#pragma once

#include <string>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::provider_host {

// The failure is a broken internal invariant, named by its message ("run serialization", "run
// object", "source object", "revision object"); the family answers it as an internal error. Of
// the run's members only a project root that is not UTF-8 text can fail to be written.
Result<json::Value, std::string> build_run_view(const orchestrator::ProductionRun& run);

}  // namespace telvo::provider_host
