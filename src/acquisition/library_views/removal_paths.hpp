// Checks of removal targets and copy-id lists, and the path key that groups stored copies naming
// one file.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace telvo::acquisition {

struct RemovalTarget;

// kind "entry" with 1 to 128 of [A-Za-z0-9-.:_], or kind "product" with a product key
// (bdl_store::is_booth_product_key).
bool removal_target_is_valid(const RemovalTarget& target);
// 1 to 200 ids, each 1 to 128 of the entry alphabet, none twice.
bool removal_copy_ids_are_valid(std::span<const std::string> copy_ids);

// The canonical path when the file resolves; else, when its folder resolves, the canonical
// folder joined with the file name in ASCII upper case (a missing file then groups with copies
// that differ only in letter case); else the path unchanged.
std::filesystem::path removal_path_key(const std::filesystem::path& stored_path);

}  // namespace telvo::acquisition
