#include "core/fs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace telvo::core {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& path, const std::string& contents) {
  std::ofstream f(path, std::ios::binary);
  f << contents;
}

std::string slurp_bytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> sorted_names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteFileAtomic, ReplacesTheTargetAndLeavesNoTemporaryFiles) {
  testing::TempDir dir;
  const auto target = dir / "snapshot.json";
  ASSERT_TRUE(write_file_atomic(target, "first").has_value());
  EXPECT_EQ(slurp_bytes(target), "first");
  ASSERT_TRUE(write_file_atomic(target, std::string("se\0cond", 7)).has_value());
  EXPECT_EQ(slurp_bytes(target), std::string("se\0cond", 7));
  EXPECT_EQ(sorted_names_in(dir.path()), std::vector<std::string>{"snapshot.json"});
}

TEST(WriteFileAtomic, FailureKeepsTheOldFileAndCleansUp) {
  testing::TempDir dir;
  const auto target = dir / "taken";
  fs::create_directory(target);  // a folder cannot be renamed over by a file
  write_bytes(target / "inside", "x");
  auto r = write_file_atomic(target, "new");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, IoErrc::Os);
  EXPECT_EQ(sorted_names_in(dir.path()), std::vector<std::string>{"taken"});
  EXPECT_EQ(write_file_atomic(dir / "missing" / "file", "x").error().os_code, ENOENT);
}

TEST(ReplaceFile, MovesAStagedFileOverTheTarget) {
  testing::TempDir dir;
  write_bytes(dir / "live.db", "old");
  write_bytes(dir / "live.update-restore", "new");
  ASSERT_TRUE(replace_file(dir / "live.update-restore", dir / "live.db").has_value());
  EXPECT_EQ(slurp_bytes(dir / "live.db"), "new");
  EXPECT_FALSE(fs::exists(dir / "live.update-restore"));
  EXPECT_TRUE(sync_file(dir / "live.db").has_value());
  EXPECT_TRUE(sync_directory(dir.path()).has_value());
}

// A plain rename moves a folder over an empty one as the system does; move_aside renames to a
// suffixed sibling and answers it; failures keep their errno.
TEST(RenamePath, RenamesAndMovesAside) {
  testing::TempDir dir;
  fs::create_directories(dir / "staging" / "Runtime");
  fs::create_directory(dir / "live");
  ASSERT_TRUE(rename_path(dir / "staging", dir / "live").has_value());
  EXPECT_TRUE(fs::is_directory(dir / "live" / "Runtime"));
  EXPECT_EQ(rename_path(dir / "staging", dir / "live").error().os_code, ENOENT);

  fs::create_directory(dir / "quarantine");
  write_bytes(dir / "quarantine" / "inside", "x");
  auto aside = move_aside(dir / "quarantine", ".superseded-17");
  ASSERT_TRUE(aside.has_value()) << aside.error().to_string();
  EXPECT_EQ(*aside, dir / "quarantine.superseded-17");
  EXPECT_EQ(slurp_bytes(dir / "quarantine.superseded-17" / "inside"), "x");
  EXPECT_EQ(sorted_names_in(dir.path()), (std::vector<std::string>{"live", "quarantine.superseded-17"}));
  EXPECT_TRUE(move_aside(dir / "quarantine", ".x").error().is_not_found());
}

TEST(ReadFile, HonoursTheSizeCap) {
  testing::TempDir dir;
  write_bytes(dir / "exact", std::string(65536, 'a'));
  write_bytes(dir / "over", std::string(65537, 'a'));
  EXPECT_EQ(read_file(dir / "exact", 65536)->size(), 65536u);
  auto over = read_file(dir / "over", 65536);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, IoErrc::TooLarge);
  EXPECT_TRUE(read_file(dir / "absent", 10).error().is_not_found());
  EXPECT_EQ(*read_file(dir / "exact", 1 << 20), std::string(65536, 'a'));
}

TEST(EnsureDirectories, MakesMissingParentsAndAcceptsExisting) {
  testing::TempDir dir;
  ASSERT_TRUE(ensure_directories(dir / "a" / "b" / "c").has_value());
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  EXPECT_TRUE(ensure_directories(dir / "a" / "b").has_value());
  write_bytes(dir / "file", "x");
  EXPECT_FALSE(ensure_directories(dir / "file" / "sub").has_value());
}

// A temporary's name is known in advance: a file planted there is replaced, and the file it
// reaches keeps its bytes.
TEST(WriteFileFlushed, ReplacesAPlantedFileInsteadOfWritingThroughIt) {
  struct Plant {
    const char* name;
    bool (*plant)(const fs::path& victim, const fs::path& at);
  };
  const Plant plants[] = {
      {"nothing", [](const fs::path&, const fs::path&) { return true; }},
      {"a leftover file",
       [](const fs::path&, const fs::path& at) { return static_cast<bool>(std::ofstream(at) << "leftover"); }},
      {"a hard link", [](const fs::path& victim, const fs::path& at) { return link_new_name(victim, at).has_value(); }},
  };
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.name);
    testing::TempDir dir;
    const fs::path victim = dir / "store.json";
    std::ofstream(victim) << "stored";
    const fs::path pending = dir / "store.pending";
    ASSERT_TRUE(p.plant(victim, pending));
    ASSERT_TRUE(write_file_flushed(pending, "new"));
    EXPECT_EQ(read_file(victim, 100).value(), "stored");
    EXPECT_EQ(read_file(pending, 100, LinkPolicy::Refuse).value(), "new");
    EXPECT_EQ(link_status(pending).value().links, 1u);
  }
}

// A symbolic link planted there is refused and left, and so is what it names.
TEST(WriteFileFlushed, RefusesAPlantedLink) {
  testing::TempDir dir;
  const fs::path victim = dir / "store.json";
  std::ofstream(victim) << "stored";
  const fs::path pending = dir / "store.pending";
  std::error_code error;
  fs::create_symlink(victim, pending, error);
  if (error) GTEST_SKIP() << "this system could not make a symbolic link: " << error.message();
  EXPECT_FALSE(write_file_flushed(pending, "new").has_value());
  EXPECT_EQ(read_file(victim, 100).value(), "stored");
  EXPECT_EQ(link_status(pending).value().type, EntryType::Symlink);
}

}  // namespace
}  // namespace telvo::core
