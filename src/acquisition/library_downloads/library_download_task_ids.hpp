// Library download batches are tasks of the task store whose ids carry one prefix: the test of
// such an id, and the batches a listing of task rows holds. Below the download service, which
// collects the interrupted batches at start-up, and the batch readers.
//
// Plain functions over their arguments; any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace telvo::acquisition {

inline constexpr std::string_view kLibraryDownloadPrefix = "library-download-";
inline constexpr std::string_view kLibraryDownloadOperation = "library.download";

// The id begins with "library-download-" (byte for byte).
bool is_library_download_task_id(std::string_view task_id);

// Adds the id of every batch task row in an active state.
void find_library_download_tasks(const std::vector<orchestrator::StoredTask>& rows,
                                 std::set<std::string, std::less<>>& ids);

}  // namespace telvo::acquisition
