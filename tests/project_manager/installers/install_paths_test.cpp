#include "project_manager/installers/install_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_os.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

namespace fs = std::filesystem;

TEST(InstallLocation, PlainFoldersAndMissingItemsPassLinksAndFilesDoNot) {
  TELVO_SKIP_WITHOUT_SYMLINKS();
  testing::TempDir dir;
  fs::create_directories(dir / "Tools");
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "junction");
  std::ofstream(dir / "Tools" / "file") << "x";
  fs::create_symlink(dir / "nowhere", dir / "dangling");

  struct Case {
    fs::path path;
    bool accepted;
  };
  const Case cases[] = {
      {dir / "Tools" / "New" / "Sub", true},
      {dir / "Tools", true},
      {dir / "Tools" / "New" / "Sub" / "", true},
      {dir / "junction" / "New", false},
      {dir / "junction", false},
      {dir / "Tools" / "file" / "Sub", false},
      {dir / "Tools" / "file", false},
      {dir / "dangling" / "x", false},
      {"Tools/New", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_install_location(c.path), c.accepted) << c.path;
  }
}

TEST(InstallLocation, UnreadableItemRefuses) {
  testing::TempDir dir;
  fs::create_directories(dir / "locked" / "inner");
  fs::permissions(dir / "locked", fs::perms::none);
  const auto checked = ::telvo::testing::answer_where_permissions_bind(dir.path(), [&] {
    return std::string(check_install_location(dir / "locked" / "inner" / "New") ? "accepted" : "refused");
  });
  fs::permissions(dir / "locked", fs::perms::owner_all);
  if (!checked.answer) GTEST_SKIP() << checked.why_not;
  EXPECT_EQ(*checked.answer, "refused");
}

TEST(WindowsPathsEqual, Table) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"C:/Unity/Editors/", "c:\\unity\\editors", true},
      {"C:\\Unity", "C:\\Unity\\.", false},
      {"C:\\Unity\\\\\\", "c:/UNITY", true},
      {"C:\\Ünity", "C:\\ünity", false},
      {"C:\\Unity", "C:\\Unity2", false},
      {"/home/u/Editors/", "/home/u/Editors", true},
      {"/home/u/Editors", "/home/u/editors", false},
      {"/home/u/Editors", "\\home\\u\\Editors", false},
      {"", "\\", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows_paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace telvo::project_manager
