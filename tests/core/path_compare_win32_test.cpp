// Windows compares paths as it names files: without letter case, with "/" for "\", without the
// trailing dots and spaces of the last name, without the "\\?\" prefix, with "." and ".."
// resolved and with 8.3 short names made long; what exists and what does not alike.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/fs.hpp"
#include "core/path_compare.hpp"
#include "support/path_spellings.hpp"
#include "support/temp_dir.hpp"

namespace telvo::core {
namespace {

namespace fs = std::filesystem;

// Texts of paths that need not exist.
TEST(PathCompareWin32, SpellingsOfOnePathAreEqual) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    bool equal;
  };
  const Case cases[] = {
      {L"C:\\Missing\\Warehouse", L"c:\\missing\\WAREHOUSE", true},
      {L"C:\\Missing\\Warehouse", L"C:/Missing/Warehouse/", true},
      {L"C:\\Missing\\Warehouse", L"C:\\Missing/Warehouse", true},
      {L"C:\\Missing\\Warehouse", L"C:\\Missing\\Warehouse.", true},
      {L"C:\\Missing\\Warehouse", L"C:\\Missing\\Warehouse. .", true},
      {L"C:\\Missing\\Warehouse", L"\\\\?\\C:\\Missing\\Warehouse", true},
      {L"C:\\Missing\\Warehouse", L"C:\\Missing\\Other\\..\\Warehouse", true},
      {L"C:\\Missing\\Warehouse", L"C:\\Missing\\.\\Warehouse", true},
      {L"\\\\server\\share\\a", L"\\\\?\\UNC\\server\\SHARE\\A", true},
      {L"C:\\\u00e9t\u00e9", L"c:\\\u00c9T\u00c9", true},
      {L"C:\\Missing\\Warehouse", L"C:\\Missing\\Warehouse2", false},
      {L"C:\\Missing\\Warehouse", L"D:\\Missing\\Warehouse", false},
      {L"C:\\Missing\\Warehouse", L"C:\\Missing\\Ware house", false},
      // Letter case as the file system folds it, one character for one: no "ss" for "\u00df".
      {L"C:\\Stra\u00dfe", L"C:\\STRASSE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fs::path(c.a).string() + " vs " + fs::path(c.b).string());
    EXPECT_EQ(paths_equal_by_components(c.a, c.b), c.equal);
    EXPECT_EQ(paths_equal_by_components(c.b, c.a), c.equal);
    EXPECT_EQ(path_within_by_components(fs::path(c.a) / L"inner", c.b), c.equal);
  }
  EXPECT_TRUE(path_within_by_components(L"C:\\WF\\P2R\\WAREHOUSE\\INNER", L"c:\\wf\\p2r\\warehouse."));
  EXPECT_TRUE(path_within_by_components(L"c:/wf/p2r/warehouse/inner", L"C:\\WF\\P2R\\WAREHOUSE"));
  EXPECT_FALSE(path_within_by_components(L"C:\\WF\\P2R\\WAREHOUSE2\\INNER", L"c:\\wf\\p2r\\warehouse"));
}

// Every spelling of an existing folder is that folder without resolving it first (links aside,
// which only canonical_path follows), and so is a missing path below it under any spelling of
// the folder, its 8.3 short name included.
TEST(PathCompareWin32, SpellingsOfAnExistingFolderAreEqualUnresolved) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "warehouse-root";
  fs::create_directories(folder);
  const testing::PathSpellings spelled = testing::spellings_of(folder, dir.path());
  for (const testing::PathSpelling& spelling : spelled.spellings) {
    if (spelling.label == "a link to it") continue;
    SCOPED_TRACE(spelling.label + ": " + spelling.path.string());
    EXPECT_TRUE(paths_equal_by_components(spelling.path, folder));
    EXPECT_TRUE(path_within_by_components(folder / "missing-below", spelling.path));
    if (spelling.as_parent) {
      EXPECT_TRUE(path_within_by_components(spelling.path / "missing-below", folder));
      EXPECT_TRUE(paths_equal_by_components(spelling.path / "missing-below", folder / "missing-below"));
    }
  }
  EXPECT_FALSE(paths_equal_by_components(folder / "missing-below", folder));
  TELVO_SKIP_SPELLINGS_NOT_MADE(spelled);
}

}  // namespace
}  // namespace telvo::core
