// Tree removal and walks on Windows: a reparse point that names another place is taken as itself
// (removed, never entered); its target is never touched.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core/file.hpp"
#include "core/file_win32.hpp"
#include "core/fs.hpp"
#include "core/tree_removal.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::core {
namespace {

namespace fs = std::filesystem;

// What the walker does with an entry, told by the attributes of its listing and of its own handle.
TEST(TreeStepWin32, LinksAreTakenAsThemselvesAndNeverEntered) {
  constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY;
  constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
  constexpr DWORD kCloudTag = 0x9000101A;  // a cloud files placeholder: no name surrogate
  constexpr DWORD kDedupTag = 0x80000013;  // a deduplicated file: no name surrogate
  struct Case {
    const char* what;
    DWORD listed;
    DWORD handle;
    DWORD tag;
    win32::TreeStep step;
  };
  const Case cases[] = {
      {"folder", kFolder, kFolder, 0, win32::TreeStep::Descend},
      {"file", FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE, 0, win32::TreeStep::Itself},
      {"junction", kFolder | kReparse, kFolder | kReparse, IO_REPARSE_TAG_MOUNT_POINT, win32::TreeStep::Itself},
      {"folder symbolic link", kFolder | kReparse, kFolder | kReparse, IO_REPARSE_TAG_SYMLINK, win32::TreeStep::Itself},
      {"file symbolic link", kReparse, kReparse, IO_REPARSE_TAG_SYMLINK, win32::TreeStep::Itself},
      {"reparse point without its tag", kFolder | kReparse, kFolder | kReparse, 0, win32::TreeStep::Itself},
      {"cloud placeholder folder", kFolder | kReparse, kFolder | kReparse, kCloudTag, win32::TreeStep::Descend},
      {"deduplicated file", kReparse, kReparse, kDedupTag, win32::TreeStep::Itself},
      // Wine opens a Unix link as the folder it names; so does a handle opened after a junction
      // became a plain folder.
      {"link whose handle is its target", kFolder | kReparse, kFolder, 0, win32::TreeStep::Refuse},
      {"folder that became a junction", kFolder, kFolder | kReparse, IO_REPARSE_TAG_MOUNT_POINT,
       win32::TreeStep::Itself},
  };
  for (const Case& c : cases) EXPECT_EQ(win32::tree_step(c.listed, c.handle, c.tag), c.step) << c.what;
}

// A link inside the tree, and a link as the top: removed as links where the system can, the removal
// refused where a link cannot be reached as itself (Wine); what they name stays either way. Walks
// report the link and do not enter it.
TEST(TreeRemovalWin32, ALinkIsNeverFollowed) {
  testing::TempDir dir;
  EXPECT_TRUE(remove_tree_no_follow(dir / "none").has_value());
  ASSERT_TRUE(ensure_directories(dir / "outside" / "deeper").has_value());
  ASSERT_TRUE(write_file_atomic(dir / "outside" / "deeper" / "keep.txt", "x").has_value());
  ASSERT_TRUE(ensure_directories(dir / "tree" / "inner").has_value());
  ASSERT_TRUE(write_file_atomic(dir / "tree" / "inner" / "file.txt", "x").has_value());
  if (!testing::make_folder_link(dir / "tree" / "inner" / "out", dir / "outside") ||
      !testing::make_folder_link(dir / "top-link", dir / "outside")) {
    GTEST_SKIP() << "this system makes no link to a folder here (no symbolic link, junction or Unix link)";
  }

  EXPECT_EQ(link_status(dir / "tree" / "inner" / "out")->type, EntryType::Symlink);
  const std::vector<WalkEntry> walked = walk_directory(dir / "tree").value();
  ASSERT_EQ(walked.size(), 3u);
  EXPECT_EQ(walked[1].relative, "inner/file.txt");
  EXPECT_EQ(walked[2].relative, "inner/out");
  EXPECT_EQ(walked[2].type, EntryType::Symlink);

  for (const char* top : {"tree", "top-link"}) {
    SCOPED_TRACE(top);
    const auto removed = remove_tree_no_follow(dir / top);
    if (removed) {
      EXPECT_FALSE(path_exists(dir / top));
    } else {
      EXPECT_EQ(removed.error().kind, IoErrc::UnsafePath) << removed.error().to_string();
    }
  }
  EXPECT_TRUE(path_exists(dir / "outside" / "deeper" / "keep.txt"));
  EXPECT_TRUE(path_exists(dir / "outside" / "deeper"));
  testing::remove_folder_link(dir / "tree" / "inner" / "out");
  testing::remove_folder_link(dir / "top-link");
}

// Where the removal meets an entry it refuses (Wine's Unix links: to a folder, listed as a reparse
// point but opened as the folder; to a file, listed and opened as the file it names outside the
// tree, which its final path shows), it finds it before it removes anything: the tree stays whole.
// Where links are reached as themselves they go as links. What they name stays either way.
TEST(TreeRemovalWin32, WhatTheRemovalRefusesIsFoundBeforeAnythingGoes) {
  std::string not_made;
  for (const bool to_a_file : {false, true}) {
    SCOPED_TRACE(to_a_file ? "a link to a file" : "a link to a folder");
    testing::TempDir dir;
    ASSERT_TRUE(ensure_directories(dir / "outside").has_value());
    ASSERT_TRUE(write_file_atomic(dir / "outside" / "keep.txt", "x").has_value());
    // Entries on either side of the link, in any order the folder lists them.
    for (const char* name : {"a/1.txt", "m/2.txt", "z/3.txt"}) {
      ASSERT_TRUE(ensure_directories((dir / "tree" / name).parent_path()).has_value());
      ASSERT_TRUE(write_file_atomic(dir / "tree" / name, "x").has_value());
    }
    const fs::path link = dir / "tree" / "m" / "link";
    const bool made = to_a_file ? testing::make_file_link(link, dir / "outside" / "keep.txt")
                                : testing::make_folder_link(link, dir / "outside");
    if (!made) {
      not_made += to_a_file ? " a link to a file" : " a link to a folder";
      continue;
    }
    const auto checked = check_tree_removal(dir / "tree");
    EXPECT_TRUE(path_exists(dir / "tree" / "m" / "2.txt"));
    const auto removed = remove_tree_no_follow(dir / "tree");
    EXPECT_EQ(checked.has_value(), removed.has_value());
    if (removed) {
      EXPECT_FALSE(path_exists(dir / "tree"));
    } else {
      EXPECT_EQ(removed.error().kind, IoErrc::UnsafePath) << removed.error().to_string();
      for (const char* name : {"a/1.txt", "m/2.txt", "z/3.txt"}) EXPECT_TRUE(path_exists(dir / "tree" / name)) << name;
      testing::remove_link(link);
    }
    EXPECT_TRUE(path_exists(dir / "outside" / "keep.txt"));
    EXPECT_TRUE(check_tree_removal(dir / "none").has_value());
    // A link to a file as the top: the same.
    if (to_a_file && testing::make_file_link(dir / "top-link", dir / "outside" / "keep.txt")) {
      const auto top = remove_tree_no_follow(dir / "top-link");
      if (!top) EXPECT_EQ(top.error().kind, IoErrc::UnsafePath) << top.error().to_string();
      testing::remove_link(dir / "top-link");
      EXPECT_TRUE(path_exists(dir / "outside" / "keep.txt"));
    }
  }
  if (!not_made.empty()) GTEST_SKIP() << "this system makes no" << not_made << " here";
}

}  // namespace
}  // namespace telvo::core
