#include "kelm/unity_adapter/asset_parent_folders.hpp"

#include <algorithm>
#include <string_view>

namespace telvo::kelm {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A relative path whose first component is exactly "Assets" and that has a further component.
bool strictly_below_assets(std::string_view folder) {
  constexpr std::string_view kAssets = "Assets";
  return folder.size() > kAssets.size() + 1 && folder.substr(0, kAssets.size()) == kAssets &&
         is_separator(folder[kAssets.size()]);
}

// The path's parent folders, nearest first; the path itself is never among them.
std::vector<std::string> parent_folders(std::string_view path) {
  std::vector<std::string> out;
  while (true) {
    auto it = std::find_if(path.rbegin(), path.rend(), is_separator);
    if (it == path.rend()) break;
    path = path.substr(0, static_cast<std::size_t>(path.rend() - it) - 1);
    if (path.empty()) break;
    out.emplace_back(path);
  }
  return out;
}

}  // namespace

std::optional<std::string> next_asset_parent_folder(AssetParentFolderWalk& walk) {
  while (true) {
    while (!walk.pending.empty()) {
      std::string folder = std::move(walk.pending.front());
      walk.pending.erase(walk.pending.begin());
      if (strictly_below_assets(folder)) return folder;
    }
    if (walk.next_path >= walk.deleted_paths.size()) return std::nullopt;
    walk.pending = parent_folders(walk.deleted_paths[walk.next_path++]);
  }
}

}  // namespace telvo::kelm
