// core/tree_removal.hpp on Linux: by paths, each entry looked at without following a link.
#include "core/tree_removal.hpp"

#include <vector>

#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/utf16.hpp"

namespace telvo::core {

namespace {

constexpr std::uint32_t kOwnerAll = 0700;

// Depth first; `path` is known to be a real folder (checked without following a link).
Result<void, IoError> remove_folder(const std::filesystem::path& folder, const FileStatus& status) {
  if ((status.permissions & kOwnerAll) != kOwnerAll) {
    TELVO_TRY_VOID(set_permissions(folder, status.permissions | kOwnerAll));
  }
  TELVO_TRY(std::vector<DirectoryEntry> entries, list_directory(folder));
  for (const DirectoryEntry& entry : entries) {
    TELVO_TRY_VOID(remove_tree_no_follow(folder / entry.file_name));
  }
  return remove_empty_directory(folder);
}

}  // namespace

// Links are removed as links here: nothing is refused.
Result<void, IoError> check_tree_removal(const std::filesystem::path&) { return {}; }

Result<void, IoError> remove_tree_no_follow(const std::filesystem::path& path) {
  auto status = link_status(path);
  if (!status) {
    if (status.error().is_not_found()) return {};
    return unexpected(std::move(status).error());
  }
  if (status->type == EntryType::Directory) return remove_folder(path, *status);
  auto removed = remove_file(path);
  if (!removed && removed.error().is_not_found()) return {};
  return removed;
}

}  // namespace telvo::core
