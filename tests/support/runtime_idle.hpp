// Whether a task runtime has gone idle. The runtime keeps ended tasks in its table, so idle means
// every task listed there has ended (an empty list is not what to wait for).
#pragma once

#include <algorithm>
#include <vector>

#include "orchestrator/tasks/runtime.hpp"

namespace telvo::testing {

inline bool all_tasks_ended(const std::vector<orchestrator::RuntimeTaskStatus>& tasks) {
  return std::ranges::all_of(tasks, [](const auto& task) { return orchestrator::is_terminal_state(task.state); });
}

}  // namespace telvo::testing
