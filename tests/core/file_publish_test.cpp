// Create-once and replace writes through a temporary file.
#include "core/file_publish.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "support/power_loss.hpp"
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

// The one writer in each of its forms: what it answers as written (a pending file once renamed)
// holds after a power loss at the answer, a second name planted at a renewed temporary keeps its file's bytes, and it
// leaves no temporary behind.
TEST(WriteDurableFile, EachFormHoldsAfterAPowerLossAtTheAnswer) {
  struct Form {
    const char* name;
    DurableFile file;  // target and temporary relative to the test's folder
  };
  const std::vector<Form> forms = {
      {"replace, fresh temporary",
       {"a/x.json", "new", std::nullopt, TemporaryClaim::Exclusive, Publication::Replace, true}},
      {"replace, renewed temporary",
       {"a/x.json", "new", "a/.x.tmp", TemporaryClaim::Renew, Publication::Replace, true}},
      {"create once",
       {"a/b/c/x.json", "new", "a/b/c/.x.tmp", TemporaryClaim::Exclusive, Publication::CreateOnce, true}},
      {"in place, renewed", {"x.pending", "new", std::nullopt, TemporaryClaim::Renew, Publication::KeepTemporary}},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    testing::TempDir dir;
    DurableFile file = form.file;
    file.target = dir.path() / file.target;
    if (file.temporary) file.temporary = dir.path() / *file.temporary;
    const bool renewed = file.claim == TemporaryClaim::Renew;
    const fs::path planted_at = file.temporary.value_or(file.target);
    if (renewed) {
      fs::create_directories(planted_at.parent_path());
      write_text(dir / "other", "other's bytes");
      std::error_code error;
      fs::create_hard_link(dir / "other", planted_at, error);
      if (error) GTEST_SKIP() << "this file system makes no hard links here: " << error.message();
    }
    if (file.publication == Publication::Replace) {
      fs::create_directories(file.target.parent_path());
      write_text(file.target, "old");
    }
    std::optional<testing::PowerLossRecorder> recorder(std::in_place, dir.path());
    auto written = write_durable_file(file);
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
    EXPECT_FALSE(written->temporary_left.has_value());
    // A file written in place is a pending file: its own protocol renames it later.
    fs::path published = file.target;
    if (file.publication == Publication::KeepTemporary) {
      published = dir / "published";
      ASSERT_TRUE(replace_file(file.target, published).has_value());
    }
    recorder->apply_worst_power_loss();
    EXPECT_EQ(read_text(published), "new") << recorder->log();
    if (renewed) EXPECT_EQ(read_text(dir / "other"), "other's bytes");
    if (file.publication != Publication::KeepTemporary) {
      std::vector<std::string> left;
      for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        if (e.path().filename().string().find(".tmp") != std::string::npos) left.push_back(e.path().string());
      }
      EXPECT_TRUE(left.empty()) << left.front();
    }
  }
}

// A failure names its step and the path, keeps the system's codes and leaves no temporary.
TEST(WriteDurableFile, AFailureNamesItsStepAndPath) {
  testing::TempDir dir;
  fs::create_directories(dir / "folder.json" / "inner");
  write_text(dir / "busy.tmp", "busy");
  struct Case {
    const char* name;
    DurableFile file;
    std::string message_start;
    int os_code;
  };
  const std::vector<Case> cases = {
      {"no folder",
       {dir / "missing" / "x", "v", dir / "missing" / ".x.tmp"},
       "create temporary " + (dir / "missing" / ".x.tmp").string() + ": ",
       ENOENT},
      {"busy temporary",
       {dir / "x", "v", dir / "busy.tmp"},
       "create temporary " + (dir / "busy.tmp").string() + ": ",
       EEXIST},
      {"rename over a folder",
       {dir / "folder.json", "v", dir / ".f.tmp"},
       "rename " + (dir / ".f.tmp").string() + " to " + (dir / "folder.json").string() + ": ",
       0},
      {"target there",
       {dir / "busy.tmp", "v", dir / ".b.tmp", TemporaryClaim::Exclusive, Publication::CreateOnce},
       "link " + (dir / ".b.tmp").string() + " as " + (dir / "busy.tmp").string() + ": ",
       EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = write_durable_file(c.file);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message.rfind(c.message_start, 0), 0u) << written.error().to_string();
    if (c.os_code != 0) EXPECT_EQ(written.error().os_code, c.os_code);
    if (c.file.temporary && *c.file.temporary != dir / "busy.tmp") EXPECT_FALSE(fs::exists(*c.file.temporary));
  }
  EXPECT_EQ(read_text(dir / "busy.tmp"), "busy");
}

}  // namespace
}  // namespace telvo::core
