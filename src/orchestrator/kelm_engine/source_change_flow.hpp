// Changing a prepared line's materials (`change_run_sources`, the body of
// "kelm.production.changeSources"): under a restore point and a version of the line, the new set
// is imported into the same work project and inspected; everything that belonged to the old set's
// recipe, assembly and optimizer state is dropped, and the selection carries over as far as the
// new sources still hold it. A failure after the restore point puts the project and the line's
// material lists back.
//
// Threads: the task thread of the flow.
#pragma once

#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::orchestrator {

Result<void, core::AppErrorV1> change_run_sources(KelmProductionService& service, std::string_view run_id,
                                                  std::vector<SourceChoice> choices, const TaskHandle& task);

}  // namespace telvo::orchestrator
