#include "core/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/file.hpp"
#include "core/sha256.hpp"
#include "support/special_files.hpp"
#include "support/temp_dir.hpp"

namespace telvo::core {
namespace {

namespace fs = std::filesystem;

void write_test_file(const fs::path& path, const std::string& contents) {
  std::ofstream f(path, std::ios::binary);
  f << contents;
}

std::string slurp(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(WriteNewFileFlushed, CreatesOnlyANewFile) {
  testing::TempDir dir;
  ASSERT_TRUE(write_new_file_flushed(dir / "a.png", "bytes"));
  EXPECT_EQ(slurp(dir / "a.png"), "bytes");
  auto again = write_new_file_flushed(dir / "a.png", "other");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_code, EEXIST);
  EXPECT_EQ(slurp(dir / "a.png"), "bytes");
  // A link is not followed, not even a dangling one.
  fs::create_symlink(dir / "target", dir / "link");
  EXPECT_EQ(write_new_file_flushed(dir / "link", "x").error().os_code, EEXIST);
  EXPECT_FALSE(fs::exists(dir / "target"));
  EXPECT_EQ(write_new_file_flushed(dir / "missing" / "b", "x").error().os_code, ENOENT);
}

// Where a regular file is expected, anything else is refused at once, never opened blocking;
// with LinkPolicy::Refuse a link is refused as well.
TEST(ReadFile, RefusesSpecialFilesAtOnce) {
  testing::TempDir dir;
  write_test_file(dir / "plain", "x");
  fs::create_directory(dir / "folder");
  for (testing::SpecialFile kind : testing::all_special_files()) {
    const fs::path path = dir / testing::special_file_name(kind);
    testing::make_special_file(path, kind);
    SCOPED_TRACE(path.string());
    auto read = read_file(path, 65536);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, IoErrc::NotRegular);
    EXPECT_EQ(read.error().message, path.string() + " is not a regular file");
    auto exists = regular_file_exists(path);
    ASSERT_FALSE(exists.has_value());
    EXPECT_EQ(exists.error().kind, IoErrc::NotRegular);
    EXPECT_FALSE(read_file(path, 65536, LinkPolicy::Refuse).has_value());
    EXPECT_EQ(sha256_file(path).error().kind, IoErrc::NotRegular);
  }
  EXPECT_EQ(read_file(dir / "folder", 10).error().kind, IoErrc::NotRegular);
  EXPECT_EQ(*regular_file_exists(dir / "plain"), true);
  EXPECT_EQ(*regular_file_exists(dir / "absent"), false);
  fs::create_symlink(dir / "plain", dir / "link");
  EXPECT_EQ(*read_file(dir / "link", 10), "x");
  auto refused = read_file(dir / "link", 10, LinkPolicy::Refuse);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().os_code, ELOOP);
}

TEST(SafeJoin, RefusesEscapesAndLinks) {
  testing::TempDir dir;
  fs::create_directories(dir / "real" / "sub");
  fs::create_directory_symlink(dir / "real", dir / "link");

  EXPECT_EQ(*safe_join(dir.path(), "real/sub/file.txt"), dir / "real" / "sub" / "file.txt");
  EXPECT_EQ(*safe_join(dir.path(), "./real//sub/"), dir / "real" / "sub");
  EXPECT_EQ(*safe_join(dir.path(), "not/yet/there"), dir / "not" / "yet" / "there");

  for (const char* bad : {"", "/etc/passwd", "..", "../x", "real/../../x", "real/..", "a/../b"}) {
    auto r = safe_join(dir.path(), bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().kind, IoErrc::UnsafePath) << bad;
  }
  EXPECT_FALSE(safe_join(dir.path(), std::string_view("a\0b", 3)).has_value());

  auto through_link = safe_join(dir.path(), "link/sub/file");
  ASSERT_FALSE(through_link.has_value());
  EXPECT_EQ(through_link.error().kind, IoErrc::UnsafePath);
  EXPECT_FALSE(safe_join(dir.path(), "link").has_value());
  EXPECT_EQ(*safe_join(dir.path(), "link/sub", LinkPolicy::Follow), dir / "link" / "sub");
}

TEST(CheckStoreFolder, RefusesALinkedFolderOrStoreRoot) {
  testing::TempDir dir;
  fs::create_directories(dir / "store" / "real");
  fs::create_directory_symlink(dir / "store" / "real", dir / "store" / "linked");
  fs::create_directory_symlink(dir / "store", dir / "store-link");
  const std::pair<fs::path, bool> cases[] = {
      {dir / "store" / "real", true},          {dir / "store" / "missing", true},
      {dir / "store" / "real/", true},         {dir / "store" / "linked", false},
      {dir / "store" / "linked/", false},      {dir / "store-link" / "real", false},
      {dir / "store-link" / "missing", false}, {dir / "store" / "." / "linked", false},
  };
  for (const auto& [folder, fine] : cases) {
    auto checked = check_store_folder(folder);
    EXPECT_EQ(checked.has_value(), fine) << folder;
    if (!checked) {
      EXPECT_EQ(checked.error().kind, IoErrc::UnsafePath) << folder;
    }
  }
}

TEST(CopyFileChecked, CopiesRegularFilesAndRefusesLinksAndWrongSizes) {
  testing::TempDir dir;
  write_test_file(dir / "source.bin", std::string(200'000, 'q'));
  ::chmod((dir / "source.bin").c_str(), 0640);
  auto copied = copy_file_checked(dir / "source.bin", dir / "copy.bin", 200'000);
  ASSERT_TRUE(copied.has_value()) << copied.error().to_string();
  EXPECT_EQ(*copied, 200'000u);
  EXPECT_EQ(slurp(dir / "copy.bin"), slurp(dir / "source.bin"));
  EXPECT_EQ(fs::status(dir / "copy.bin").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // The destination must be new.
  EXPECT_EQ(copy_file_checked(dir / "source.bin", dir / "copy.bin").error().os_code, EEXIST);

  auto wrong_size = copy_file_checked(dir / "source.bin", dir / "other.bin", 199'999);
  ASSERT_FALSE(wrong_size.has_value());
  EXPECT_EQ(wrong_size.error().kind, IoErrc::SizeMismatch);
  EXPECT_FALSE(fs::exists(dir / "other.bin"));

  fs::create_symlink(dir / "source.bin", dir / "link.bin");
  auto link = copy_file_checked(dir / "link.bin", dir / "from-link.bin");
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().kind, IoErrc::NotRegular);
  EXPECT_FALSE(fs::exists(dir / "from-link.bin"));

  fs::create_directory(dir / "folder");
  EXPECT_EQ(copy_file_checked(dir / "folder", dir / "f2").error().kind, IoErrc::NotRegular);

  // A link at the destination is never written through.
  fs::create_symlink(dir / "victim", dir / "dest-link");
  EXPECT_FALSE(copy_file_checked(dir / "source.bin", dir / "dest-link").has_value());
  EXPECT_FALSE(fs::exists(dir / "victim"));
}

// The replacing copy overwrites what is there, sets the source's permission bits exactly (past
// the umask) and keeps the times only when asked; links on either side are refused.
TEST(CopyFileReplacing, ReplacesWithTheSourcePermissionsAndOptionalTimes) {
  testing::TempDir dir;
  write_test_file(dir / "source", "fresh bytes");
  ::chmod((dir / "source").c_str(), 0664);
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(dir / "source", old_time);
  write_test_file(dir / "existing", "a longer text that was there before");

  for (const FileTimes times : {FileTimes::New, FileTimes::Kept}) {
    SCOPED_TRACE(times == FileTimes::Kept ? "kept" : "new");
    for (const char* name : {"existing", "created"}) {
      auto copied = copy_file_replacing(dir / "source", dir / name, times);
      ASSERT_TRUE(copied.has_value()) << copied.error().to_string();
      EXPECT_EQ(*copied, 11u);
      EXPECT_EQ(slurp(dir / name), "fresh bytes");
      EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::all, fs::perms(0664));
      EXPECT_EQ(fs::last_write_time(dir / name) == old_time, times == FileTimes::Kept);
    }
  }

  fs::create_symlink(dir / "source", dir / "link");
  auto from_link = copy_file_replacing(dir / "link", dir / "other");
  ASSERT_FALSE(from_link.has_value());
  EXPECT_EQ(from_link.error().message, "source is a link: " + (dir / "link").string());
  fs::create_symlink(dir / "victim", dir / "dest-link");
  EXPECT_FALSE(copy_file_replacing(dir / "source", dir / "dest-link").has_value());
  EXPECT_FALSE(fs::exists(dir / "victim"));
}

// A link is copied as a link to the same (even missing) target; an existing name is EEXIST and
// something that is no link is EINVAL.
TEST(CopyLink, CopiesTheLinkNotItsTarget) {
  testing::TempDir dir;
  const std::string long_target = std::string(300, 'n') + "/../missing";
  fs::create_symlink(long_target, dir / "link");
  ASSERT_TRUE(copy_link(dir / "link", dir / "copy").has_value());
  EXPECT_EQ(fs::read_symlink(dir / "copy"), fs::path(long_target));
  EXPECT_EQ(copy_link(dir / "link", dir / "copy").error().os_code, EEXIST);
  write_test_file(dir / "plain", "x");
  EXPECT_EQ(copy_link(dir / "plain", dir / "other").error().os_code, EINVAL);
}

TEST(WalkDirectory, ListsDepthFirstInByteOrderWithoutFollowingLinks) {
  testing::TempDir dir;
  const auto root = dir / "root";
  fs::create_directories(root / "a" / "inner");
  fs::create_directories(root / "B");
  write_test_file(root / "a-b", "12");
  write_test_file(root / "a" / "z.txt", "123");
  write_test_file(root / "a" / "inner" / "deep", "");
  write_test_file(root / "\xC3\xA9", "e");  // a non-ASCII byte sorts after every ASCII name
  fs::create_directory_symlink(root / "a", root / "link");

  auto walked = walk_directory(root);
  ASSERT_TRUE(walked.has_value()) << walked.error().to_string();
  const std::vector<WalkEntry> expected = {
      {"B", EntryType::Directory, 0, "B"},
      {"a", EntryType::Directory, 0, "a"},
      {"a/inner", EntryType::Directory, 0, "a/inner"},
      {"a/inner/deep", EntryType::File, 0, "a/inner/deep"},
      {"a/z.txt", EntryType::File, 3, "a/z.txt"},
      {"a-b", EntryType::File, 2, "a-b"},
      {"link", EntryType::Symlink, 0, "link"},
      {"\xC3\xA9", EntryType::File, 1, "\xC3\xA9"},
  };
  EXPECT_EQ(*walked, expected);
  EXPECT_TRUE(walk_directory(dir / "absent").error().is_not_found());
}

}  // namespace
}  // namespace telvo::core
