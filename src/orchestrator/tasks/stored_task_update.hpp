// Committing a task update made outside the task runtime (a production command's or a material
// execution's end): against the row's current revision, read first.
//
// Any thread; the store serialises its own writes.
#pragma once

#include <optional>
#include <string_view>

#include "core/time.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace telvo::orchestrator {

// Commits `update` against the row's current revision; a missing row is UnknownTask.
StoreResult<std::optional<TaskEvent>> complete_stored_task(SqliteTaskStore& store, const core::Clock& clock,
                                                           std::string_view task_id, TaskUpdate update);

}  // namespace telvo::orchestrator
