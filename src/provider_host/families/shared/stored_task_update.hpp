// Committing a task update that the families make outside the task runtime (a production
// command's or a material execution's end): against the row's current revision, read first.
//
// Any thread; the store serialises its own writes.
#pragma once

#include <optional>
#include <string_view>

#include "core/time.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace telvo::provider_host {

// Commits `update` against the row's current revision.
orchestrator::StoreResult<std::optional<orchestrator::TaskEvent>> complete_stored_task(
    orchestrator::SqliteTaskStore& store, const core::Clock& clock, std::string_view task_id,
    orchestrator::TaskUpdate update);

}  // namespace telvo::provider_host
