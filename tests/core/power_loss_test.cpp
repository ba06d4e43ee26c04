// The power-loss model over the file layer's seam: what it keeps of each kind of change, with
// and without the flushes that make it durable.
#include "support/power_loss.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/file.hpp"
#include "core/file_publish.hpp"
#include "core/fs.hpp"
#include "core/tree_removal.hpp"
#include "support/temp_dir.hpp"

namespace telvo::core {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::optional<std::string> held(const fs::path& path) {
  if (!fs::is_regular_file(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void check(Result<void, IoError> done) { ASSERT_TRUE(done) << done.error().to_string(); }

struct Case {
  const char* name;
  std::map<std::string, std::string> before;  // files there before the run, on the disk
  std::function<void(const fs::path&)> run;
  std::map<std::string, std::optional<std::string>> after;  // none: absent after the power loss
};

TEST(PowerLossModel, KeepsWhatWasFlushedAndUndoesTheRest) {
  const std::vector<Case> cases = {
      {"new file flushed, folder not",
       {},
       [](const fs::path& r) { check(write_new_file_flushed(r / "a", "x")); },
       {{"a", std::nullopt}}},
      {"new file and folder flushed",
       {},
       [](const fs::path& r) {
         check(write_new_file_flushed(r / "a", "x"));
         check(sync_directory(r));
       },
       {{"a", "x"}}},
      {"unflushed write over an old file",
       {{"a", "old"}},
       [](const fs::path& r) {
         auto file = open_truncated_file(r / "a");
         ASSERT_TRUE(file);
         check(file->write_all("new"));
         check(file->close());
       },
       {{"a", "old"}}},
      {"new file never flushed in a flushed folder",
       {},
       [](const fs::path& r) {
         auto file = open_new_file(r / "a");
         ASSERT_TRUE(file);
         check(file->write_all("new"));
         check(file->close());
         check(sync_directory(r));
       },
       {{"a", ""}}},
      {"atomic replacement",
       {{"a", "old"}},
       [](const fs::path& r) { check(write_file_atomic(r / "a", "new")); },
       {{"a", "new"}}},
      {"rename not flushed",
       {{"a", "x"}},
       [](const fs::path& r) { check(rename_path(r / "a", r / "b")); },
       {{"a", "x"}, {"b", std::nullopt}}},
      {"removal not flushed",
       {{"d/a", "x"}},
       [](const fs::path& r) { check(remove_file(r / "d" / "a")); },
       {{"d/a", "x"}}},
      {"removal flushed",
       {{"d/a", "x"}},
       [](const fs::path& r) {
         check(remove_file(r / "d" / "a"));
         check(sync_directory(r / "d"));
       },
       {{"d/a", std::nullopt}}},
      {"tree removed without a flush",
       {{"d/e/a", "x"}, {"d/b", "y"}},
       [](const fs::path& r) { check(remove_tree_no_follow(r / "d")); },
       {{"d/e/a", "x"}, {"d/b", "y"}}},
      {"new folder not flushed into its parent",
       {},
       [](const fs::path& r) {
         check(ensure_directories(r / "d"));
         check(write_new_file_flushed(r / "d" / "a", "x"));
         check(sync_directory(r / "d"));
       },
       {{"d/a", std::nullopt}}},
      {"new folders flushed into their parents",
       {{"d/keep", "k"}},
       [](const fs::path& r) {
         check(ensure_directories_flushed(r / "d" / "e" / "f"));
         check(write_file_atomic(r / "d" / "e" / "f" / "a", "x"));
       },
       {{"d/e/f/a", "x"}, {"d/keep", "k"}}},
      {"staged tree flushed as a file system, renamed in, parent flushed",
       {{"p/keep", "k"}},
       [](const fs::path& r) {
         check(ensure_directories(r / "p" / ".t" / "sub"));
         auto file = open_new_file(r / "p" / ".t" / "sub" / "a");
         ASSERT_TRUE(file);
         check(file->write_all("x"));
         check(file->close());
         check(sync_file_system(r / "p" / ".t"));
         check(rename_path(r / "p" / ".t", r / "p" / "n"));
         check(sync_directory(r / "p"));
       },
       {{"p/n/sub/a", "x"}, {"p/keep", "k"}, {"p/.t/sub/a", std::nullopt}}},
      {"old folder replaced by a renamed one, parent not flushed",
       {{"p/n/a", "old"}},
       [](const fs::path& r) {
         check(ensure_directories(r / "p" / ".t"));
         check(write_new_file_flushed(r / "p" / ".t" / "a", "new"));
         check(sync_directory(r / "p" / ".t"));
         check(remove_tree_no_follow(r / "p" / "n"));
         check(rename_path(r / "p" / ".t", r / "p" / "n"));
       },
       {{"p/n/a", "old"}}},
      {"two trees flushed with one flush of their file system",
       {{"a/keep", "k"}, {"b/keep", "k"}},
       [](const fs::path& r) {
         for (const char* tree : {"a", "b"}) {
           auto file = open_new_file(r / tree / "n");
           ASSERT_TRUE(file);
           check(file->write_all(tree));
           check(file->close());
         }
         const fs::path trees[] = {r / "a", r / "b"};
         check(sync_file_systems(trees));
       },
       {{"a/n", "a"}, {"b/n", "b"}}},
      {"create-once publication in a new folder",
       {},
       [](const fs::path& r) { ASSERT_TRUE(create_file_once(r / "d" / ".a.tmp", r / "d" / "a", "x")); },
       {{"d/a", "x"}, {"d/.a.tmp", std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path root = dir.path() / "root";
    fs::create_directories(root);
    for (const auto& [path, bytes] : c.before) put(root / path, bytes);
    testing::PowerLossRecorder recorder(root);
    c.run(root);
    recorder.apply_worst_power_loss();
    for (const auto& [path, bytes] : c.after) {
      EXPECT_EQ(held(root / path), bytes) << path << "\n" << recorder.log();
    }
  }
}

// The fault a test gives a run at its n-th change below the recorded folder: a failed change, or a
// stop after which nothing more is made, anywhere; what a power loss at the stop keeps.
TEST(PowerLossRecorder, FailsOrStopsTheNthChange) {
  // Changes below the root: create-new, write, flush-open-file, rename, flush-folder (the publication
  // of "a"), then the removal of "b"; the file outside the root is not counted.
  const auto run = [](const fs::path& root, const fs::path& outside) {
    const bool published = write_file_atomic(root / "a", "x").has_value();
    const bool outside_written = write_file_atomic(outside, "o").has_value();
    const bool removed = remove_file(root / "b").has_value();
    return std::vector<bool>{published, outside_written, removed};
  };
  struct FaultCase {
    const char* name;
    std::size_t change;
    testing::PowerLossRecorder::Fault fault;
    bool power_loss;
    std::vector<bool> answers;
    std::optional<std::string> a, b, outside;
  };
  using Fault = testing::PowerLossRecorder::Fault;
  const std::vector<FaultCase> cases = {
      {"no fault", 0, Fault::Fail, false, {true, true, true}, "x", std::nullopt, "o"},
      {"the rename fails, the rest is made", 4, Fault::Fail, false, {false, true, true}, std::nullopt, std::nullopt, "o"},
      {"the removal fails", 6, Fault::Fail, false, {true, true, false}, "x", "b", "o"},
      {"a stop at the rename makes nothing after it", 4, Fault::Stop, false, {false, false, false}, std::nullopt, "b",
       std::nullopt},
      {"a stop at the removal keeps the flushed publication", 6, Fault::Stop, true, {true, true, false}, "x", "b", "o"},
      {"a stop at the folder's flush loses the rename to the power loss", 5, Fault::Stop, true, {false, false, false},
       std::nullopt, "b", std::nullopt},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path root = dir.path() / "root";
    put(root / "b", "b");
    testing::PowerLossRecorder recorder(root);
    if (c.change != 0) recorder.fault_at(c.change, c.fault);
    EXPECT_EQ(run(root, dir.path() / "outside"), c.answers);
    EXPECT_EQ(recorder.faulted(), c.change != 0);
    EXPECT_EQ(recorder.changes(), c.change != 0 && c.fault == Fault::Stop ? c.change : 6u) << recorder.log();
    if (c.power_loss) {
      recorder.apply_worst_power_loss();
    } else {
      recorder.stop();
    }
    EXPECT_EQ(held(root / "a"), c.a) << recorder.log();
    EXPECT_EQ(held(root / "b"), c.b) << recorder.log();
    EXPECT_EQ(held(dir.path() / "outside"), c.outside) << recorder.log();
  }
}

// A benchmark's measure of what flushing costs: the observer skips flushes and nothing else.
TEST(FileObserver, SkipsFlushesOnlyAndSeesEveryChangeInOrder) {
  struct Skipping final : FileObserver {
    std::vector<FileChange> seen;
    FileChangeVerdict before(const FileEvent& event) override {
      seen.push_back(event.change);
      return FileChangeVerdict::Skip;
    }
    void after(const FileEvent&, bool succeeded) override { EXPECT_TRUE(succeeded); }
  } skipping;
  testing::TempDir dir;
  FileObserver* previous = set_file_observer(&skipping);
  const auto written = write_file_atomic(dir.path() / "a", "x");
  const auto removed = remove_file(dir.path() / "a");
  (void)set_file_observer(previous);
  ASSERT_TRUE(written);
  ASSERT_TRUE(removed);
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
  const std::vector<FileChange> expected = {FileChange::CreateNewFile, FileChange::Write,  FileChange::FlushOpenFile,
                                            FileChange::Close,         FileChange::Rename, FileChange::FlushFolder,
                                            FileChange::RemoveFile};
  EXPECT_EQ(skipping.seen, expected);
}

}  // namespace
}  // namespace telvo::core
