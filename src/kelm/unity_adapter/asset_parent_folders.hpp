// The walk over the parent folders of deleted asset files, with which a source import of the
// work project finds the folders it may have emptied.
//
// A value-type walk and a pure function; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace telvo::kelm {

// One walk over deleted file paths relative to the project folder ("/" or "\" separated).
struct AssetParentFolderWalk {
  std::vector<std::string> deleted_paths;
  std::size_t next_path = 0;
  std::vector<std::string> pending;  // parent folders of the path expanded last, nearest first
};

// The next parent folder strictly below "Assets" (first component exactly "Assets"), nearest
// first for each deleted path in list order; none once the walk is exhausted, and on every later
// draw. Folders repeat for every path below them.
std::optional<std::string> next_asset_parent_folder(AssetParentFolderWalk& walk);

}  // namespace telvo::kelm
