#include "core/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "support/special_files.hpp"
#include "support/temp_dir.hpp"

namespace telvo::core {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& contents) {
  std::ofstream f(path, std::ios::binary);
  f << contents;
}

bool descriptor_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(File, ClosesOnDestructionAndMovesOwnership) {
  testing::TempDir dir;
  write(dir / "plain", "abc");
  int fd = -1;
  {
    File file = open_regular_file(dir / "plain").value();
    fd = file.descriptor();
    ASSERT_TRUE(descriptor_open(fd));

    File moved(std::move(file));
    EXPECT_FALSE(file.is_open());  // NOLINT(bugprone-use-after-move): a moved-from handle holds nothing
    EXPECT_EQ(file.descriptor(), -1);
    EXPECT_TRUE(file.close().has_value());
    EXPECT_EQ(moved.descriptor(), fd);
    EXPECT_TRUE(descriptor_open(fd));

    File assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.is_open());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(assigned.descriptor(), fd);
  }
  EXPECT_FALSE(descriptor_open(fd));

  // Assigning over an open handle closes what it held; release hands the descriptor out.
  File first = open_regular_file(dir / "plain").value();
  const int first_fd = first.descriptor();
  first = open_regular_file(dir / "plain").value();
  EXPECT_FALSE(descriptor_open(first_fd));
  const int released = first.release();
  EXPECT_FALSE(first.is_open());
  File adopted(released);
  EXPECT_TRUE(adopted.close().has_value());
  EXPECT_FALSE(descriptor_open(released));
}

// What each opener does with what it finds at the path: nothing is ever opened blocking, and
// anything but a regular file is refused at once.
TEST(File, OpenersRefuseWhatIsNoRegularFile) {
  testing::TempDir dir;
  write(dir / "plain", "abc");
  fs::create_symlink(dir / "plain", dir / "link");
  fs::create_directory(dir / "folder");
  testing::make_special_file(dir / "fifo", testing::SpecialFile::Fifo);
  testing::make_special_file(dir / "socket", testing::SpecialFile::Socket);
  testing::make_special_file(dir / "device link", testing::SpecialFile::DeviceLink);

  using Opener = std::function<Result<File, IoError>(const fs::path&)>;
  const std::vector<std::pair<std::string, Opener>> openers = {
      {"read, links followed", [](const fs::path& p) { return open_regular_file(p); }},
      {"read, links refused", [](const fs::path& p) { return open_regular_file(p, LinkPolicy::Refuse); }},
      {"truncate", [](const fs::path& p) { return open_truncated_file(p); }},
      {"read and write", [](const fs::path& p) { return open_or_create_file(p); }},
  };
  const std::string ok = "ok";
  const std::string refused = "not regular";
  const std::string loop = "os error " + std::to_string(ELOOP);
  const std::string is_folder = "os error " + std::to_string(EISDIR);
  struct Row {
    fs::path path;
    std::vector<std::string> outcomes;  // one per opener
  };
  const std::vector<Row> rows = {
      {dir / "plain", {ok, ok, ok, ok}},
      {dir / "link", {ok, loop, loop, loop}},
      {dir / "fifo", {refused, refused, refused, refused}},
      {dir / "socket", {refused, refused, refused, refused}},
      {dir / "folder", {refused, refused, is_folder, is_folder}},
      {"/dev/null", {refused, refused, refused, refused}},
      {dir / "device link", {refused, loop, loop, loop}},
  };
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < openers.size(); ++i) {
      SCOPED_TRACE(row.path.string() + ", " + openers[i].first);
      auto opened = openers[i].second(row.path);
      std::string outcome = ok;
      if (!opened) {
        outcome = opened.error().kind == IoErrc::NotRegular
                      ? refused
                      : "os error " + std::to_string(opened.error().os_code);
      }
      EXPECT_EQ(outcome, row.outcomes[i]);
      if (!opened && opened.error().kind == IoErrc::NotRegular) {
        EXPECT_EQ(opened.error().message, row.path.string() + " is not a regular file");
      }
    }
  }
  EXPECT_EQ(open_new_file(dir / "plain").error().os_code, EEXIST);
  EXPECT_EQ(open_new_file(dir / "fifo").error().os_code, EEXIST);
  EXPECT_TRUE(open_regular_file(dir / "absent").error().is_not_found());
}

TEST(File, WriteNewFileFlushedCreatesOnlyNewFiles) {
  testing::TempDir dir;
  ASSERT_TRUE(write_new_file_flushed(dir / "record", "contents", 0600).has_value());
  EXPECT_EQ(*read_file(dir / "record", 100), "contents");
  EXPECT_EQ(file_status(dir / "record")->permissions & 0777, 0600u);

  auto again = write_new_file_flushed(dir / "record", "other");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().os_code, EEXIST);
  EXPECT_EQ(*read_file(dir / "record", 100), "contents");
  fs::create_symlink(dir / "elsewhere", dir / "link");
  EXPECT_EQ(write_new_file_flushed(dir / "link", "x").error().os_code, EEXIST);
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

// Only a missing path is told apart: a file taken for a folder is a failure of its own.
TEST(FileStatus, LinkStatusIfPresentFailsOnAPathBelowAFile) {
  testing::TempDir dir;
  write(dir / "plain", "abc");
  const auto below = link_status_if_present(dir / "plain" / "below");
  ASSERT_FALSE(below.has_value());
  EXPECT_EQ(below.error().os_code, ENOTDIR);
}

TEST(FileStatus, TellsLinksFromTheirTargetsAndListsFolders) {
  testing::TempDir dir;
  write(dir / "plain", "abc");
  fs::create_symlink(dir / "plain", dir / "link");
  fs::create_directory(dir / "folder");

  EXPECT_EQ(file_status(dir / "link")->type, EntryType::File);
  EXPECT_EQ(file_status(dir / "link")->size, 3u);
  EXPECT_EQ(link_status(dir / "link")->type, EntryType::Symlink);
  EXPECT_EQ(file_status(dir / "folder")->type, EntryType::Directory);
  EXPECT_EQ(file_status("/dev/null")->type, EntryType::Other);
  EXPECT_EQ(file_status(dir / "plain")->inode, open_regular_file(dir / "plain")->status()->inode);
  EXPECT_TRUE(link_status(dir / "absent").error().is_not_found());

  auto listed = list_directory(dir.path());
  ASSERT_TRUE(listed.has_value());
  std::map<std::string, EntryType> types;
  for (const DirectoryEntry& entry : *listed) {
    types[entry.name] = entry.type ? *entry.type : link_status(dir / entry.name)->type;
  }
  EXPECT_EQ(types, (std::map<std::string, EntryType>{
                       {"folder", EntryType::Directory}, {"link", EntryType::Symlink}, {"plain", EntryType::File}}));
  EXPECT_TRUE(list_directory(dir / "absent").error().is_not_found());
}

}  // namespace
}  // namespace telvo::core
