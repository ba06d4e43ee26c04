// Library download batches are tasks of the task store whose ids carry one prefix: the test of
// such an id, and the batches a listing of task rows holds. Below the download service, which
// collects the interrupted batches at start-up (from the open task heads), and the batch readers.
//
// Plain functions over their arguments; any thread.
#pragma once

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace telvo::orchestrator {
struct StoredTask;
struct TaskHead;
}  // namespace telvo::orchestrator

namespace telvo::acquisition {

inline constexpr std::string_view kLibraryDownloadPrefix = "library-download-";
inline constexpr std::string_view kLibraryDownloadOperation = "library.download";

// The id begins with "library-download-" (byte for byte).
bool is_library_download_task_id(std::string_view task_id);

// Adds the id of every batch task row in an active state, in row order.
void find_library_download_tasks(std::span<const orchestrator::StoredTask> rows,
                                 std::set<std::string, std::less<>>& ids);
void find_library_download_tasks(std::span<const orchestrator::TaskHead> rows,
                                 std::set<std::string, std::less<>>& ids);

}  // namespace telvo::acquisition
