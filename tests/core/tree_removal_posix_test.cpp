// Tree removal that never follows a link.
#include <gtest/gtest.h>

#include <fstream>

#include "core/tree_removal.hpp"
#include "support/temp_dir.hpp"

namespace telvo::core {
namespace {

namespace fs = std::filesystem;

TEST(TreeRemoval, RemovesLinksAsLinksAndOpensReadOnlyFolders) {
  testing::TempDir dir;
  EXPECT_TRUE(remove_tree_no_follow(dir / "none").has_value());
  fs::create_directories(dir / "outside");
  std::ofstream(dir / "outside" / "keep.txt") << "x";
  fs::create_directories(dir / "tree" / "inner");
  std::ofstream(dir / "tree" / "inner" / "file") << "x";
  fs::create_directory_symlink(dir / "outside", dir / "tree" / "inner" / "out");
  fs::permissions(dir / "tree" / "inner", fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_directory_symlink(dir / "outside", dir / "top-link");

  EXPECT_TRUE(remove_tree_no_follow(dir / "tree").has_value());
  EXPECT_TRUE(remove_tree_no_follow(dir / "top-link").has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "top-link")));
  EXPECT_TRUE(fs::exists(dir / "outside" / "keep.txt"));
}

}  // namespace
}  // namespace telvo::core
