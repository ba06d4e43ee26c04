// Removing a folder tree without ever following a link: a link anywhere in the tree, the top
// included, is removed as a link, so nothing outside the tree is touched. Folders that the
// owner may not write or search are opened up (owner rwx) before their entries are removed,
// so read-only content does not stop the removal.
//
// No shared state; any thread. Another process changing the tree at the same time can make the
// removal fail, never make it reach outside.
#pragma once

#include <filesystem>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace telvo::core {

// Nothing at `path` is no error.
Result<void, IoError> remove_tree_no_follow(const std::filesystem::path& path);

}  // namespace telvo::core
