// What core/tree_removal.hpp does the same way on every system.
#include "core/tree_removal.hpp"

#include <optional>

#include "core/file.hpp"
#include "core/file_layer_detail.hpp"
#include "core/fs.hpp"

namespace telvo::core {

Result<void, IoError> remove_tree_flushed(const std::filesystem::path& path) {
  TELVO_TRY(const std::optional<FileStatus> there, link_status_if_present(path));
  if (!there) return {};
  TELVO_TRY_VOID(remove_tree_no_follow(path));
  return sync_directory(detail::folder_of(path));
}

}  // namespace telvo::core
