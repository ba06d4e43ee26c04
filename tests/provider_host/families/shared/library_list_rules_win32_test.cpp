// The collision keys of import source paths as Windows spells paths: "\" and "/" both separate,
// letter case is ignored (full Unicode lower case), drive, UNC and "\\?\" paths are the absolute
// ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf16.hpp"
#include "provider_host/families/shared/library_list_rules.hpp"

namespace telvo::provider_host {
namespace {

TEST(LibraryListRulesWin32, CollisionKeysCountAndAbsoluteness) {
  EXPECT_EQ(source_path_collision_key("C:\\Users\\ΑΣ\\"), "/c:/users/ας");
  EXPECT_EQ(source_path_collision_key("c:/users//./ας"), "/c:/users/ας");
  auto paths = [](const std::vector<std::string>& texts) {
    std::vector<std::filesystem::path> out;
    for (const std::string& text : texts) out.push_back(core::path_from_utf8(text));
    return out;
  };
  struct Case {
    std::vector<std::string> paths;
    bool accepted;
  };
  const Case cases[] = {
      {{"C:\\Users\\u\\A", "C:\\Users\\u\\B"}, true},
      {{"C:\\Users\\u\\A", "c:\\users\\U\\a"}, false},         // letter case names the same folder
      {{"C:\\Users\\u\\A", "C:/Users/u/A"}, false},            // so does either separator
      {{"C:\\Users\\u\\A", "C:\\Users\\u\\A\\"}, false},       // and a trailing one
      {{"C:\\Users\\u\\A", "C:\\Users\\\\u\\.\\A"}, false},    // and empty and "." components
      {{"D:\\Ünïcode\\ΑΣ", "d:\\üNÏCODE\\ας"}, false},         // beyond ASCII too
      {{"C:\\Users\\u\\A", "D:\\Users\\u\\A"}, true},          // another drive
      {{"\\\\server\\share\\A", "\\\\SERVER\\Share\\a"}, false},  // UNC paths are absolute
      {{"\\\\?\\C:\\Users\\u\\A"}, true},                        // so are "\\?\" paths
      {{"\\\\?\\UNC\\server\\share\\A"}, true},
      {{"/home/u/A"}, false},                                  // no drive: not absolute
      {{"C:relative\\A"}, false},
      {{"relative\\A"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_import_source_paths(paths(c.paths)), c.accepted) << c.paths.front() << " " << c.paths.back();
  }
  std::vector<std::string> many;
  for (int i = 0; i < 201; ++i) many.push_back("C:\\p\\" + std::to_string(i));
  EXPECT_FALSE(check_import_source_paths(paths(many)));
  many.pop_back();
  EXPECT_TRUE(check_import_source_paths(paths(many)));
}

// A non-ASCII source text names its folder as UTF-8, not in the system's narrow code page.
TEST(LibraryListRulesWin32, SourceTextsAreUtf8) {
  EXPECT_EQ(core::path_from_utf8("C:\\Ünïcode\\ΑΣ").wstring(), L"C:\\\u00dcn\u00efcode\\\u0391\u03a3");
}

}  // namespace
}  // namespace telvo::provider_host
