#include "acquisition/library_downloads/library_download_task_ids.hpp"

#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace telvo::acquisition {

namespace {

template <typename Row>
void find_batches(std::span<const Row> rows, std::set<std::string, std::less<>>& ids) {
  for (const Row& row : rows) {
    if (is_library_download_task_id(row.task_id) && orchestrator::is_active_state(row.state)) ids.insert(row.task_id);
  }
}

}  // namespace

bool is_library_download_task_id(std::string_view task_id) {
  return task_id.starts_with(kLibraryDownloadPrefix);
}

void find_library_download_tasks(std::span<const orchestrator::StoredTask> rows,
                                 std::set<std::string, std::less<>>& ids) {
  find_batches(rows, ids);
}

void find_library_download_tasks(std::span<const orchestrator::TaskHead> rows,
                                 std::set<std::string, std::less<>>& ids) {
  find_batches(rows, ids);
}

}  // namespace telvo::acquisition
