// Where task events that acquisition code commits itself go: the host's runtime event queue,
// which the frame loop writes out as event frames. Called on the committing thread.
#pragma once

#include <functional>

#include "orchestrator/tasks/task_records.hpp"

namespace telvo::acquisition {

using TaskEventSink = std::function<void(orchestrator::TaskEvent)>;

}  // namespace telvo::acquisition
