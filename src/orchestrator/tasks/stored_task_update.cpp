#include "orchestrator/tasks/stored_task_update.hpp"

namespace telvo::orchestrator {

StoreResult<std::optional<TaskEvent>> complete_stored_task(SqliteTaskStore& store, const core::Clock& clock,
                                                           std::string_view task_id, TaskUpdate update) {
  TELVO_TRY(auto row, store.load_task(task_id));
  if (!row) return unexpected(TaskStoreError(TaskStoreError::UnknownTask{std::string(task_id)}));
  return store.commit_task_update(task_id, row->revision, clock.now_timestamp(), std::move(update));
}

}  // namespace telvo::orchestrator
