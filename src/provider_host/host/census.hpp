// The running-task census behind the shutdown frames: which tasks still keep the process from
// stopping, and the wait that repeats the census until it is empty or a time-out passes.
//
// Sources, in order: the live tasks of every task runtime of the host (each task once), the
// running material executions, and the tasks holding project leases of this instance. Tasks
// that an earlier process left active are not live (no worker runs them) and never block. The
// demonstration tasks never block a stop, but a forced stop and the stop lines name them with
// the rest, since the stop cuts them off too (the next start closes them).
// Runs on the frame loop's thread; the wait blocks that thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_host/families/shared/material_part.hpp"
#include "provider_host/families/task/live_demo_tasks.hpp"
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
  std::shared_ptr<LiveDemoTasks> demo_tasks;
};

// Entries {taskId, revision, state}.
orchestrator::StoreResult<json::Array> collect_running_tasks(const ShutdownServices& services);

// What a forced stop cuts off: the census and then the demonstration tasks, each task once.
orchestrator::StoreResult<json::Array> collect_interrupted_tasks(const ShutdownServices& services);

// What a stop line adds for the work it cuts off, "{task ids}" in byte order, comma-separated;
// and the line of an end of input that cuts work off. The next start deals with the tasks
// (docs/ordering-and-stopping.md).
inline constexpr std::string_view kTasksCutOff = "; tasks cut off: {task ids}; the next start closes them or has them inspected";
inline constexpr std::string_view kInputClosedWhileTasksRan = "TELVO provider: standard input closed while tasks ran";

// kTasksCutOff filled with the tasks that run on a thread of this process (those of the task
// runtimes that may still change, and the material executions) and the demonstration tasks, read
// from memory only, so that a stop is never held up by a store; empty when none runs.
std::string tasks_cut_off_text(const ShutdownServices& services);

// Censuses at once and then at most every 25 ms until nothing blocks ("safe_to_stop", a shutdown
// completion) or `timeout_ms` has passed ("needs_user_choice"); a census failure is answered
// {"code":"telvo.provider.persistence_failed"}. Huge time-outs saturate.
Result<DispatchOutcome, HostError> wait_for_blocking_tasks(const ShutdownServices& services, std::uint64_t timeout_ms);

}  // namespace telvo::provider_host
