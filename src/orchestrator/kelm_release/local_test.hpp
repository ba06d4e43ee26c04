// The local SDK test of an assembled line (`run_local_test`, the body of
// "kelm.production.localTest"): the twin of the upload with another bridge job. It keeps a
// LocalTestRecord in the line's release record from start to end, follows the SDK's stages
// (storing only reports that change something) and closes the record, the run step and the run.
//
// Threads: the task thread; the adapter calls the progress handler on that thread.
#pragma once

#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::orchestrator {

Result<void, core::AppErrorV1> run_local_test(KelmProductionService& service, std::string_view run_id,
                                              const TaskHandle& task);

}  // namespace telvo::orchestrator
