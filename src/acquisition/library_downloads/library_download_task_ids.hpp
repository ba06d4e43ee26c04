// Library download batches are tasks of the task store whose ids carry one prefix: the test of
// such an id. Below the download service, which collects the interrupted batches at start-up, and
// the batch readers.
//
// Plain functions over their arguments; any thread.
#pragma once

#include <string_view>

namespace telvo::acquisition {

inline constexpr std::string_view kLibraryDownloadPrefix = "library-download-";
inline constexpr std::string_view kLibraryDownloadOperation = "library.download";

// The id begins with "library-download-" (byte for byte).
bool is_library_download_task_id(std::string_view task_id);

}  // namespace telvo::acquisition
