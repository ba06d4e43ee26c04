#include "core/file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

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
