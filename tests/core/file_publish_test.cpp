// Create-once and replace writes through a temporary file.
#include "core/file_publish.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.hpp"

namespace telvo::core {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(CreateFileOnce, StoresOnceAndLeavesNoTemporary) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "a" / "b";  // created with its parents
  auto published = create_file_once(folder / ".x.tmp", folder / "x.json", "one\n");
  ASSERT_TRUE(published.has_value()) << published.error().to_string();
  EXPECT_EQ(published->target, folder / "x.json");
  EXPECT_FALSE(published->temporary_left.has_value());
  EXPECT_EQ(read_text(folder / "x.json"), "one\n");
  EXPECT_FALSE(fs::exists(folder / ".x.tmp"));

  // A second write of the name fails at the link; the stored file is unchanged and the
  // temporary file of the failed write is gone.
  auto again = create_file_once(folder / ".x.tmp", folder / "x.json", "two\n");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().os_code, EEXIST);
  EXPECT_EQ(read_text(folder / "x.json"), "one\n");
  EXPECT_FALSE(fs::exists(folder / ".x.tmp"));
}

TEST(CreateFileOnce, AnotherWritersTemporaryFailsTheWriteAndStays) {
  testing::TempDir dir;
  write_text(dir / ".x.tmp", "busy");
  auto published = create_file_once(dir / ".x.tmp", dir / "x.json", "mine");
  ASSERT_FALSE(published.has_value());
  EXPECT_EQ(published.error().os_code, EEXIST);
  EXPECT_FALSE(fs::exists(dir / "x.json"));
  EXPECT_EQ(read_text(dir / ".x.tmp"), "busy");
}

TEST(ReplaceThroughTemporary, ReplacesAndRefusesABusyTemporary) {
  testing::TempDir dir;
  ASSERT_TRUE(replace_file_through_new_temporary(dir / ".p.tmp", dir / "p.json", "v1").has_value());
  ASSERT_TRUE(replace_file_through_new_temporary(dir / ".p.tmp", dir / "p.json", "v2").has_value());
  EXPECT_EQ(read_text(dir / "p.json"), "v2");
  EXPECT_FALSE(fs::exists(dir / ".p.tmp"));

  write_text(dir / ".p.tmp", "other");
  auto busy = replace_file_through_new_temporary(dir / ".p.tmp", dir / "p.json", "v3");
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().os_code, EEXIST);
  EXPECT_EQ(read_text(dir / "p.json"), "v2");

  // A rename that fails (the target is a non-empty folder) takes its temporary file with it.
  fs::remove(dir / ".p.tmp");
  fs::create_directories(dir / "q.json" / "inner");
  ASSERT_FALSE(replace_file_through_new_temporary(dir / ".q.tmp", dir / "q.json", "v").has_value());
  EXPECT_FALSE(fs::exists(dir / ".q.tmp"));
}

}  // namespace
}  // namespace telvo::core
