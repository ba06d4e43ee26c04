// Linux compares the names of paths byte for byte and resolves nothing itself: letter case, ".",
// "..", a trailing dot or space and a backslash are all part of the names. Links resolve through
// canonical_path only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/fs.hpp"
#include "core/path_compare.hpp"
#include "support/temp_dir.hpp"

namespace telvo::core {
namespace {

namespace fs = std::filesystem;

TEST(PathComparePosix, NamesAreComparedAsBytes) {
  struct Case {
    const char* a;
    const char* b;
  };
  const Case differ[] = {
      {"/A/b", "/a/b"},   {"a/b", "/a/b"},    {"/a/./b", "/a/b"}, {"/a/../b", "/b"},
      {"/a\\b", "/a/b"},  {"/a/b.", "/a/b"},  {"/a/b ", "/a/b"},
  };
  for (const Case& c : differ) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_FALSE(paths_equal_by_components(c.a, c.b));
    EXPECT_FALSE(paths_equal_by_components(c.b, c.a));
    EXPECT_FALSE(path_within_by_components(std::string(c.a) + "/x", c.b));
  }
}

// A root reached through a link, or holding a ".." detour, is the same root once both sides are
// canonical, and only then.
TEST(PathComparePosix, LinkedRootsMeetInTheirCanonicalForms) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "warehouse";
  fs::create_directories(root / "inner");
  fs::create_directory_symlink(root, dir.path() / "linked");
  const fs::path through_link = dir.path() / "linked" / "inner";
  const fs::path detour = dir.path() / "other" / ".." / "warehouse" / "inner";
  fs::create_directories(dir.path() / "other");
  for (const fs::path& inner : {through_link, detour}) {
    SCOPED_TRACE(inner.string());
    EXPECT_FALSE(path_within_by_components(inner, root));
    const auto inner_form = canonical_path(inner);
    const auto root_form = canonical_path(root);
    ASSERT_TRUE(inner_form && root_form);
    EXPECT_TRUE(path_within_by_components(*inner_form, *root_form));
    EXPECT_EQ(*inner_form, *root_form / "inner");
  }
}

}  // namespace
}  // namespace telvo::core
