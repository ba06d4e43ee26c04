// Path comparison by components, the cases that hold on both systems; path_compare_posix_test.cpp
// and path_compare_win32_test.cpp hold each system's own rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/path_compare.hpp"
#include "support/path_spellings.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::core {
namespace {

namespace fs = std::filesystem;

TEST(PathCompare, ComponentsDecide) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},    {"/a//b", "/a/b", true},    {"/a/b/", "/a/b", true}, {"/a/b", "/a/bc", false},
      {"/a/b/c", "/a/b", false}, {"", "", true},             {"/", "/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(paths_equal_by_components(c.a, c.b), c.equal);
    EXPECT_EQ(paths_equal_by_components(c.b, c.a), c.equal);
  }
  const std::vector<fs::path> list = {"/s/x.png", "/s/y.png/"};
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
      {"/a", "/a/b", false},     {"/x/b/c", "/a/b", false}, {"/a/b", "/", true},      {"/a/b", "/a/b", true},
      {"/a/b/c", "/a/b/", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_within_by_components(c.inner, c.outer), c.within) << c.inner << " in " << c.outer;
  }
}

// Every spelling of a folder, and of a file in it, resolves to one canonical form, in which the
// file lies inside the folder; what does not exist does not resolve.
TEST(CanonicalPath, GivesOneFormForEverySpelling) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "warehouse-root";
  const fs::path file = folder / "inner-file.bin";
  fs::create_directories(folder);
  fs::create_directories(dir.path() / "scratch");
  { std::ofstream(file) << "x"; }
  const auto folder_form = canonical_path(folder);
  const auto file_form = canonical_path(file);
  ASSERT_TRUE(folder_form.has_value()) << folder_form.error().to_string();
  ASSERT_TRUE(file_form.has_value()) << file_form.error().to_string();
  EXPECT_TRUE(folder_form->is_absolute());
  EXPECT_TRUE(path_within_by_components(*file_form, *folder_form));

  std::string not_made;
  for (const fs::path& entry : {folder, file}) {
    const testing::PathSpellings spelled = testing::spellings_of(entry, dir.path() / "scratch");
    not_made = spelled.not_made;
    const fs::path& expected = entry == folder ? *folder_form : *file_form;
    for (const testing::PathSpelling& spelling : spelled.spellings) {
      SCOPED_TRACE(spelling.label + ": " + spelling.path.string());
      const auto form = canonical_path(spelling.path);
      ASSERT_TRUE(form.has_value()) << form.error().to_string();
      EXPECT_EQ(form->native(), expected.native());
      if (entry == folder && spelling.as_parent) {
        EXPECT_EQ(canonical_path(spelling.path / "inner-file.bin").value_or(fs::path()).native(), file_form->native());
      }
    }
  }
  const auto missing = canonical_path(folder / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found()) << missing.error().to_string();
  if (!not_made.empty()) GTEST_SKIP() << "not run here: " << not_made;
}

// An outside relative path names, below a base, the entry the file system opens by it, given by
// that entry's own names: another letter case where names ignore it and an 8.3 alias where the
// file system makes one give the same answer; nothing there is none, and a link on the way or an
// escape is refused.
TEST(FinalRelativePath, NamesTheEntryTheFileSystemOpens) {
  testing::TempDir dir;
  const fs::path base = dir.path() / "Project";
  fs::create_directories(base / "Assets" / "LongFolderName");
  { std::ofstream(base / "Assets" / "LongFolderName" / "notes.txt") << "x"; }
  fs::create_directories(dir.path() / "elsewhere");
  const bool linked = testing::make_folder_link(base / "Assets" / "Linked", dir.path() / "elsewhere");

  struct Case {
    std::string relative;
    std::optional<std::string> form;  // none: nothing named
    bool refused = false;
  };
  std::vector<Case> cases = {
      {"Assets/LongFolderName", "Assets/LongFolderName"},
      {"Assets//LongFolderName/./notes.txt", "Assets/LongFolderName/notes.txt"},
      {"Assets/Missing", std::nullopt},
      {".", std::nullopt},
      {"Assets/../Assets", std::nullopt, true},
  };
  if (linked) cases.push_back({"Assets/Linked", std::nullopt, true});
  if (fs::exists(base / "assets" / "longfoldername"))
    cases.push_back({"assets/LONGFOLDERNAME/Notes.TXT", "Assets/LongFolderName/notes.txt"});
  const std::optional<std::string> alias = testing::short_name_of(base / "Assets" / "LongFolderName");
  if (alias) cases.push_back({"Assets/" + *alias + "/notes.txt", "Assets/LongFolderName/notes.txt"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    const auto form = final_relative_path(base, c.relative);
    if (c.refused) {
      EXPECT_FALSE(form.has_value());
      continue;
    }
    ASSERT_TRUE(form.has_value()) << form.error().to_string();
    EXPECT_EQ(*form, c.form);
  }
  if (linked) testing::remove_folder_link(base / "Assets" / "Linked");
  if (!alias) GTEST_SKIP() << "8.3 aliases not tried: this file system gives none";
}

}  // namespace
}  // namespace telvo::core
