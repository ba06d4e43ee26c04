// Pruning of old snapshots and the tree removal that retries after making read-only entries
// writable. Pruning never fails as a whole: every problem is a message and the entry stays.
//
// Caller's thread, no locks.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace telvo::project_manager {

// Removes every snapshot folder of the project but the kept ones; answers one message per entry
// met, in listing order (none for kept snapshots).
std::vector<std::string> prune_project_snapshots(const std::filesystem::path& root,
                                                 const std::vector<std::string>& keep);

// Removes a folder tree without following links. When that fails and the path is still there,
// makes every folder below it (and every file) writable by its owner and tries once more:
// Linux refuses deletion inside a folder without write permission.
Result<void, core::IoError> remove_tree_clearing_read_only(const std::filesystem::path& path);

}  // namespace telvo::project_manager
