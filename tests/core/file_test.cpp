#include "core/file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::core {
namespace {

namespace fs = std::filesystem;

void write_text_file(const fs::path& path, const std::string& contents) {
  std::ofstream f(path, std::ios::binary);
  f << contents;
}

TEST(File, ReadsInChunksAtPositionsAndUpToALimit) {
  testing::TempDir dir;
  write_text_file(dir / "text", "0123456789");
  File file = open_regular_file(dir / "text").value();
  char piece[4];
  EXPECT_EQ(*file.read_some(piece), 4u);
  EXPECT_EQ(std::string(piece, 4), "0123");
  EXPECT_EQ(*file.read_at(piece, 8), 2u);
  EXPECT_EQ(std::string(piece, 2), "89");
  EXPECT_EQ(*read_up_to(file, 3), "456");  // read_at left the position alone
  EXPECT_EQ(*read_up_to(file, 100), "789");
  EXPECT_EQ(*file.read_some(piece), 0u);
  EXPECT_EQ(file.status()->size, 10u);
  EXPECT_EQ(file.status()->type, EntryType::File);
}

// An anonymous temporary file keeps what is written for reading back and is gone from its folder
// once closed; without a folder it is refused.
TEST(File, AnAnonymousTemporaryFileIsGoneOnceClosed) {
  testing::TempDir dir;
  {
    File file = open_anonymous_temporary_file(dir.path()).value();
    ASSERT_TRUE(file.write_all("0123456789").has_value());
    ASSERT_TRUE(file.write_all("abc").has_value());
    char piece[5];
    EXPECT_EQ(*file.read_at(piece, 8), 5u);
    EXPECT_EQ(std::string(piece, 5), "89abc");
    EXPECT_EQ(testing::files_open_in(dir.path()), 1u);
  }
  EXPECT_EQ(testing::files_open_in(dir.path()), 0u);
  EXPECT_TRUE(fs::is_empty(dir.path()));

  EXPECT_EQ(open_anonymous_temporary_file({}).error().kind, IoErrc::InvalidInput);
  EXPECT_TRUE(open_anonymous_temporary_file(dir / "missing").error().is_not_found());
}

// Modification times keep their milliseconds on both systems (stamped by utimensat on Linux, by
// SetFileTime on Windows, whose NTFS keeps 100 ns steps): the part below a second survives the
// read and whole milliseconds round down, before 1970 too.
TEST(File, ModificationTimesKeepTheirMilliseconds) {
  testing::TempDir dir;
  write_text_file(dir / "stamped", "x");
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanoseconds;
    std::int64_t millis;
  };
  const Case cases[] = {
      {1'700'000'000, 123'000'000, 1'700'000'000'123}, {1'700'000'000, 123'456'700, 1'700'000'000'123},
      {1'700'000'000, 999'999'900, 1'700'000'000'999}, {1'700'000'000, 0, 1'700'000'000'000},
      {-2, 500'000'000, -1'500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + " s " + std::to_string(c.nanoseconds) + " ns");
    testing::set_file_times(dir / "stamped", c.seconds, c.nanoseconds);
    for (const auto& status : {link_status(dir / "stamped"), file_status(dir / "stamped"),
                               open_regular_file(dir / "stamped").value().status()}) {
      ASSERT_TRUE(status.has_value()) << status.error().to_string();
      EXPECT_EQ(status->modified.seconds, c.seconds);
      EXPECT_EQ(status->modified.nanoseconds, c.nanoseconds);
      EXPECT_EQ(unix_milliseconds(status->modified), c.millis);
    }
  }
}

TEST(File, LinkStatusIfPresentGivesNoneForAMissingPath) {
  testing::TempDir dir;
  write_text_file(dir / "text", "abc");
  const auto present = link_status_if_present(dir / "text");
  ASSERT_TRUE(present.has_value());
  ASSERT_TRUE(present->has_value());
  EXPECT_EQ((*present)->size, 3u);
  EXPECT_EQ((*present)->type, EntryType::File);
  const auto missing = link_status_if_present(dir / "absent");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

}  // namespace
}  // namespace telvo::core
