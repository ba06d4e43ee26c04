#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/path_compare.hpp"

namespace telvo::core {
namespace {

TEST(PathCompare, ComponentsDecide) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},
      {"/a//b", "/a/b", true},
      {"/a/b/", "/a/b", true},
      {"a/b", "/a/b", false},
      {"/a/./b", "/a/b", false},
      {"/a/../b", "/b", false},
      {"/A/b", "/a/b", false},
      {"/a/b", "/a/bc", false},
      {"/a/b/c", "/a/b", false},
      {"", "", true},
      {"/", "/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(paths_equal_by_components(c.a, c.b), c.equal);
    EXPECT_EQ(paths_equal_by_components(c.b, c.a), c.equal);
  }
  const std::vector<std::filesystem::path> list = {"/s/x.png", "/s/y.png/"};
  EXPECT_TRUE(paths_contain("/s//y.png", list));
  EXPECT_FALSE(paths_contain("/s/z.png", list));
  EXPECT_FALSE(paths_contain("/s/x.png", {}));
}

TEST(PathCompare, WithinTakesWholeComponents) {
  struct Case {
    const char* inner;
    const char* outer;
    bool within;
  };
  const Case cases[] = {
      {"/a/b/c", "/a/b", true},  {"/a/b", "/a/b/", true},  {"/a//b/c", "/a/b", true}, {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},     {"/x/b/c", "/a/b", false}, {"/a/b", "/", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_within_by_components(c.inner, c.outer), c.within) << c.inner << " in " << c.outer;
  }
}

}  // namespace
}  // namespace telvo::core
