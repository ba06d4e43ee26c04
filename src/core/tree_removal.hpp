// Removing a folder tree without ever following a link: a link anywhere in the tree, the top
// included, is removed as a link (on Windows any reparse point that names another place: a
// symbolic link, a junction, a mount point), so nothing outside the tree is touched. Read-only
// content does not stop the removal: folders the owner may not write or search are opened up
// (owner rwx) on Linux, and read-only files lose the attribute on Windows.
//
// On Windows some entries cannot be reached as themselves: a link that the system opens as what it
// names, and an entry whose handle's final path lies outside the tree (under Wine a Unix link to a
// file looks like that file). They are refused (UnsafePath), and the removal looks for them in
// the whole tree before it removes anything, so that a refusal leaves the tree whole.
//
// No shared state; any thread. On Windows the tree is walked through open handles
// (tree_removal_win32.cpp): another process changing the tree at the same time can make the
// removal fail, never make it reach outside. On Linux each entry is looked at without following a
// link just before it is removed or entered (tree_removal_posix.cpp); nothing there is refused.
#pragma once

#include <filesystem>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace telvo::core {

// Nothing at `path` is no error.
Result<void, IoError> remove_tree_no_follow(const std::filesystem::path& path);

// remove_tree_no_follow, then the folder that held the tree is flushed, so that what an answer
// reports removed stays removed after a power loss. Nothing at `path`: nothing is flushed.
Result<void, IoError> remove_tree_flushed(const std::filesystem::path& path);

// What remove_tree_no_follow would refuse in the tree at `path`, found without removing anything,
// for a caller that removes several trees and must not stop half-way. Nothing at `path` is no error.
Result<void, IoError> check_tree_removal(const std::filesystem::path& path);

}  // namespace telvo::core
