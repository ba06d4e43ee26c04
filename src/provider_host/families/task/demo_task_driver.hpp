// The demonstration tasks' driver: at each input line it moves every tracked demonstration task
// one step (queued to preparing, preparing to running, running to cancelled once cancellation is
// requested), journals the step in the task store and gives the step's event. Start-up hands it
// the demonstration tasks an earlier process left active that it could not close.
//
// Frame loop's thread only, as LiveDemoTasks.
#pragma once

#include <string_view>
#include <vector>

#include "provider_host/families/task/live_demo_tasks.hpp"
#include "provider_host/protocol/event_frames.hpp"

namespace telvo::core {
class Clock;
}  // namespace telvo::core

namespace telvo::orchestrator {
class SqliteTaskStore;
struct TaskHead;
}  // namespace telvo::orchestrator

namespace telvo::provider_host {

// The ids demo_task_id gives ("demo-...").
bool is_demo_task_id(std::string_view task_id);

// Moves each due task one step and journals it; the steps' events, in the tasks' order. A row the
// store holds otherwise than remembered (changed, ended or gone behind the driver) is read back
// and the step taken from what is stored. A step that cannot be journalled (a full disk) is a
// "task.persistenceFailed" event, with the revision the step would have had, and the task takes
// no further step in this process (the next start closes it as interrupted); the others go on.
std::vector<EventFrame> advance_live_demo_tasks(LiveDemoTasks& tasks, orchestrator::SqliteTaskStore& store,
                                                const core::Clock& clock);

// Start-up could not close `task`, active when an earlier process ended: a demonstration task is
// tracked as stored, so the driver still sees it; any other task is left alone.
void track_demo_task_left_open(LiveDemoTasks& tasks, const orchestrator::TaskHead& task);

}  // namespace telvo::provider_host
