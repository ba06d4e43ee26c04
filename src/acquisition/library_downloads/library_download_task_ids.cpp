#include "acquisition/library_downloads/library_download_task_ids.hpp"

namespace telvo::acquisition {

bool is_library_download_task_id(std::string_view task_id) {
  return task_id.starts_with(kLibraryDownloadPrefix);
}

void find_library_download_tasks(const std::vector<orchestrator::StoredTask>& rows,
                                 std::set<std::string, std::less<>>& ids) {
  for (const orchestrator::StoredTask& row : rows) {
    if (is_library_download_task_id(row.task_id) && orchestrator::is_active_state(row.state)) ids.insert(row.task_id);
  }
}

}  // namespace telvo::acquisition
