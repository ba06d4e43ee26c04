#include "acquisition/library_downloads/library_download_task_ids.hpp"

namespace telvo::acquisition {

bool is_library_download_task_id(std::string_view task_id) {
  return task_id.starts_with(kLibraryDownloadPrefix);
}

}  // namespace telvo::acquisition
