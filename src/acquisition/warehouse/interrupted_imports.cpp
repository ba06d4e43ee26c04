#include "acquisition/warehouse/interrupted_imports.hpp"

#include <algorithm>

#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace telvo::acquisition {
namespace {

constexpr std::string_view kImportCommandKinds[] = {"library.importFolders", "library.importPaths",
                                                    "library.importGroups"};

bool is_import_task(orchestrator::SqliteTaskStore& store, std::string_view task_id) {
  for (const std::string_view kind : kImportCommandKinds) {
    auto rows = store.list_command_idempotency_keys(kind);
    if (!rows) continue;
    const bool found = std::any_of(rows->begin(), rows->end(), [&](const orchestrator::IdempotencyKeyRow& row) {
      return row.task_id == task_id;
    });
    if (found) return true;
  }
  return false;
}

}  // namespace

bool close_cancelled_interrupted_import(orchestrator::TaskRuntime& runtime, std::string_view task_id) {
  // Only a task loaded active at start has must_stop without a persistence failure.
  const auto status = runtime.read_task_handle_status(task_id);
  if (!status || !status->must_stop || status->persistence_failed) return false;
  orchestrator::SqliteTaskStore& store = *runtime.store();
  auto stored = store.load_task(task_id);
  if (!stored || !*stored) return false;
  const orchestrator::StoredTask& task = **stored;
  if (!task.cancel_requested || orchestrator::is_terminal_state(task.state)) return false;
  if (!is_import_task(store, task_id)) return false;
  return runtime.finish_task_at_revision(task_id, task.revision, json::Value()).has_value();
}

}  // namespace telvo::acquisition
