// Imports that an earlier process left active and that start-up did not close (its completion
// failed, or the row is not a runtime task's): no worker of this process runs them, so a
// cancellation request alone would leave them "running" for ever. Cancelling one closes it as
// cancelled, as library download batches of an earlier process are closed; what it had stored
// before the process ended stays in the library as it was recorded.
//
// Imports are told by their command records (the idempotent library forms); the route of
// task.requestCancellation calls this after recording the request. Any thread.
#pragma once

#include <string_view>

namespace telvo::orchestrator {
class TaskRuntime;
}

namespace telvo::acquisition {

// True when `task_id` was an import left active by an earlier process, with its cancellation
// requested, and is now completed as cancelled.
bool close_cancelled_interrupted_import(orchestrator::TaskRuntime& runtime, std::string_view task_id);

}  // namespace telvo::acquisition
