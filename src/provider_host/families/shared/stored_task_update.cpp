#include "provider_host/families/shared/stored_task_update.hpp"

namespace telvo::provider_host {

orchestrator::StoreResult<std::optional<orchestrator::TaskEvent>> complete_stored_task(
    orchestrator::SqliteTaskStore& store, const core::Clock& clock, std::string_view task_id,
    orchestrator::TaskUpdate update) {
  TELVO_TRY(auto row, store.load_task(task_id));
  if (!row) return unexpected(orchestrator::TaskStoreError(orchestrator::TaskStoreError::UnknownTask{std::string(task_id)}));
  return store.commit_task_update(task_id, row->revision, clock.now_timestamp(), std::move(update));
}

}  // namespace telvo::provider_host
