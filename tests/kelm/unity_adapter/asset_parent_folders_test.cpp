// The walk over the parent folders of deleted asset files.
#include "kelm/unity_adapter/asset_parent_folders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvo::kelm {
namespace {

std::vector<std::string> walk_all(std::vector<std::string> paths) {
  AssetParentFolderWalk walk{std::move(paths), 0, {}};
  std::vector<std::string> out;
  while (auto folder = next_asset_parent_folder(walk)) out.push_back(*folder);
  EXPECT_FALSE(next_asset_parent_folder(walk).has_value());  // exhausted stays exhausted
  return out;
}

TEST(AssetParentFolderWalk, FoldersStrictlyBelowAssetsNearestFirst) {
  using V = std::vector<std::string>;
  struct Case {
    V paths;
    V folders;
  };
  const Case cases[] = {
      {{}, {}},
      {{"Assets/A/B/c.prefab", "Assets/A/B/c.prefab.meta", "Assets/d.mat"},
       {"Assets/A/B", "Assets/A", "Assets/A/B", "Assets/A"}},
      {{"Assets/x.prefab"}, {}},
      {{"Assets/A/x.prefab"}, {"Assets/A"}},
      {{"Assets\\A\\x.prefab"}, {"Assets\\A"}},
      {{"Packages/p/x.json", "/Assets/A/x.prefab", "assets/A/x.prefab", "AssetsX/A/x.prefab"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(walk_all(c.paths), c.folders) << (c.paths.empty() ? "" : c.paths[0]);
}

TEST(AssetParentFolderWalk, DrawsTheNextFolderBeforeExpandingTheNextPath) {
  AssetParentFolderWalk walk{{"Assets/A/B/c.prefab", "Assets/E/f.mat"}, 0, {}};
  EXPECT_EQ(next_asset_parent_folder(walk), "Assets/A/B");
  EXPECT_EQ(walk.next_path, 1u);
  EXPECT_EQ(next_asset_parent_folder(walk), "Assets/A");
  EXPECT_EQ(walk.next_path, 1u);
  EXPECT_EQ(next_asset_parent_folder(walk), "Assets/E");
  EXPECT_FALSE(next_asset_parent_folder(walk).has_value());
}

}  // namespace
}  // namespace telvo::kelm
