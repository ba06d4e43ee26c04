// The running-task census behind the shutdown frames: which tasks still keep the process from
// stopping, and the wait that repeats the census until it is empty or a time-out passes.
//
// Sources, in order: the live tasks of every task runtime of the host (each task once), the
// running material executions, and the tasks holding project leases of this instance. Tasks
// that an earlier process left active are not live (no worker runs them) and never block.
// Runs on the frame loop's thread; the wait blocks that thread.
#pragma once

#include <cstdint>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_host/families/shared/material_part.hpp"
#include "provider_host/protocol/dispatch_outcome.hpp"
#include "provider_host/protocol/host_error.hpp"


namespace telvo::provider_host {

// What the census reads.
struct ShutdownServices {
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  std::shared_ptr<core::Clock> clock;
  std::string instance_id;
  std::vector<std::shared_ptr<orchestrator::TaskRuntime>> runtimes;  // every runtime of the host
  std::shared_ptr<MaterialExecutionHost> material;
};

// Entries {taskId, revision, state}.
orchestrator::StoreResult<json::Array> collect_running_tasks(const ShutdownServices& services);

// Censuses at once and then at most every 25 ms until nothing blocks ("safe_to_stop", a shutdown
// completion) or `timeout_ms` has passed ("needs_user_choice"); a census failure is answered
// {"code":"telvo.provider.persistence_failed"}. Huge time-outs saturate.
Result<DispatchOutcome, HostError> wait_for_blocking_tasks(const ShutdownServices& services, std::uint64_t timeout_ms);

}  // namespace telvo::provider_host
