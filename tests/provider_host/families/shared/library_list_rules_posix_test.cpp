// The collision keys of import source paths as Linux spells paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "provider_host/families/shared/library_list_rules.hpp"

namespace telvo::provider_host {
namespace {

// One rule for the import routes and the helper: components compared as they are written, so
// paths that differ only in letter case or by "\" are two folders on Linux.
TEST(LibraryListRulesPosix, CollisionKeysCountAndAbsoluteness) {
  EXPECT_EQ(source_path_collision_key("/home//u/./A/"), "/home/u/A");
  EXPECT_EQ(source_path_collision_key("C:\\Users\\ΑΣ"), "/C:\\Users\\ΑΣ");
  auto paths = [](std::vector<std::string> texts) {
    return std::vector<std::filesystem::path>(texts.begin(), texts.end());
  };
  struct Case {
    std::vector<std::string> paths;
    bool accepted;
  };
  const Case cases[] = {
      {{"/home/u/A", "/home/u/B"}, true},
      {{"/home/u/A", "/home/u/a"}, true},       // letter case names another folder
      {{"/home/u\\A", "/home/u/A"}, true},     // "\" belongs to a name
      {{"/home/u/A", "/home/u/A/"}, false},     // a trailing "/" is the same folder
      {{"/home/u/A", "/home//u/./A"}, false},  // so are empty and "." components
      {{"relative/A"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_import_source_paths(paths(c.paths)), c.accepted) << c.paths.front() << " " << c.paths.back();
  }
  std::vector<std::string> many;
  for (int i = 0; i < 201; ++i) many.push_back("/p/" + std::to_string(i));
  EXPECT_FALSE(check_import_source_paths(paths(many)));
  many.pop_back();
  EXPECT_TRUE(check_import_source_paths(paths(many)));
}

}  // namespace
}  // namespace telvo::provider_host
