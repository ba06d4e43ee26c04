// Faults in the middle of warehouse writes: an expansion whose swap into place fails, a source
// file that changes size while it is copied, and a cancellation inside one file's copy. The
// faults are injected through the cancellation poll, which runs at known points of each write.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <string>
#include <vector>

#include "acquisition/warehouse/warehouse_import.hpp"
#include "acquisition/warehouse/zip_intake.hpp"
#include "core/time.hpp"
#include "zip_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;

// Names under `folder` (recursively) that start with `prefix`.
std::vector<fs::path> names_starting(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0) found.push_back(it->path());
  }
  return found;
}

class ExpansionSwapFaultTest : public ArchiveStoreFixture {
 protected:
  // The archive ends with a folder entry: it is made after the last file is written, so its
  // presence in the temporary directory marks the poll just before the swap.
  static std::vector<ZipEntrySpec> new_content() { return {{"a.txt", "new"}, {"zz/", ""}}; }

  ExpansionReport expand(const bdl_store::ArtifactCopy& copy, const CancelCheck& cancel = {}) {
    return expand_archive_copy(*store_, root_, copy, kNow, cancel, {});
  }

  fs::path expanded() const { return item_dir_ / "expanded"; }

  // Points the recorded copy at new archive bytes, as a rewritten archive would be.
  bdl_store::ArtifactCopy rewrite(bdl_store::ArtifactCopy copy) {
    write_zip(item_dir_ / "a.zip", new_content());
    const std::string sha = content_hash(read_bytes(item_dir_ / "a.zip"));
    const std::string size = std::to_string(fs::file_size(item_dir_ / "a.zip"));
    exec("INSERT OR IGNORE INTO local_artifacts (artifact_sha256, size_bytes, inspection_state, first_seen_at) "
         "VALUES ('" + sha + "', " + size + ", 'untrusted', 't'); UPDATE artifact_copies SET artifact_sha256='" +
         sha + "' WHERE copy_id='" + copy.copy_id + "';");
    copy.artifact_sha256 = sha;
    return copy;
  }
};

TEST_F(ExpansionSwapFaultTest, FailedSwapKeepsThePreviousExpansion) {
  enum class Fault { TemporaryVanishes, OldNameTaken };
  struct Case {
    const char* name;
    bool previous;
    Fault fault;
  };
  const Case cases[] = {
      {"first expansion, temporary gone", false, Fault::TemporaryVanishes},
      {"re-expansion, temporary gone", true, Fault::TemporaryVanishes},
      {"re-expansion, aside name taken", true, Fault::OldNameTaken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(item_dir_);
    fs::create_directories(item_dir_);
    exec("DELETE FROM archive_members; DELETE FROM archive_expansions; DELETE FROM artifact_copies;");
    bdl_store::ArtifactCopy copy;
    if (c.previous) {
      write_zip(item_dir_ / "a.zip", {{"a.txt", "old"}});
      copy = record_copy("a.zip");
      ASSERT_EQ(expand(copy).state, ExpansionState::expanded);
      copy = rewrite(copy);
    } else {
      write_zip(item_dir_ / "a.zip", new_content());
      copy = record_copy("a.zip");
    }
    fs::path blocker;
    bool injected = false;
    const ExpansionReport report = expand(copy, [&] {
      if (injected) return false;
      for (const fs::path& temporary : names_starting(expanded(), ".telvo-expand-")) {
        if (!fs::exists(temporary / "zz")) continue;
        injected = true;
        if (c.fault == Fault::TemporaryVanishes) {
          fs::remove_all(temporary);
        } else {
          const std::string n = temporary.filename().string().substr(std::string(".telvo-expand-").size());
          blocker = expanded() / (".telvo-expand-old-" + n);
          fs::create_directories(blocker / "occupied");
        }
      }
      return false;
    });
    ASSERT_TRUE(injected);
    EXPECT_EQ(report.state, ExpansionState::failed);
    EXPECT_EQ(report.error_code, "telvo.library.expansion_io_failed");
    const fs::path target = expanded() / copy.copy_id;
    if (c.previous) {
      EXPECT_EQ(read_bytes(target / "a.txt"), "old");
      EXPECT_FALSE(fs::exists(target / "zz"));
      EXPECT_EQ(query("SELECT count(*) FROM archive_members"), "1");
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    if (!blocker.empty()) fs::remove_all(blocker);
    EXPECT_TRUE(names_starting(expanded(), ".telvo-expand").empty());
    EXPECT_EQ(query("SELECT state||' '||error_code FROM archive_expansions WHERE parent_copy_id='" +
                    copy.copy_id + "'"),
              "failed telvo.library.expansion_io_failed");
  }
}

class CopyFaultsFixedClock final : public core::Clock {
 public:
  std::string now_timestamp() const override { return "2026-03-02T00:00:00.000Z"; }
};

class CopyFaultTest : public ArchiveStoreFixture {
 protected:
  void SetUp() override {
    ArchiveStoreFixture::SetUp();
    source_ = dir_ / "source";
    fs::create_directories(source_);
    context_.warehouse_root = root_;
    context_.store = store_.get();
    context_.clock = &clock_;
  }

  // "a.txt" (copied first) and "b.bin" of `b_size` bytes; `poll` runs at every cancellation poll.
  ImportResult copy(std::size_t b_size, const CancelCheck& poll) {
    write_bytes(source_ / "a.txt", "first");
    write_bytes(source_ / "b.bin", std::string(b_size, 'b'));
    std::vector<ImportSourceFile> files{{"b.bin", source_ / "b.bin"}, {"a.txt", source_ / "a.txt"}};
    return copy_into_warehouse(context_, "Pack", std::move(files), {}, true, poll, {});
  }

  // The largest temporary file of the copy, and how many there are (a.txt's waits in the
  // open batch while b.bin is copied).
  std::pair<std::size_t, std::uintmax_t> temporaries() {
    const auto found = names_starting(root_, ".telvo-import-");
    std::uintmax_t largest = 0;
    for (const fs::path& t : found) largest = std::max(largest, fs::file_size(t));
    return {found.size(), largest};
  }

  // What the failed copy left: the relative paths recorded and the files in its item folder.
  void expect_only_first_file_kept() {
    EXPECT_EQ(query("SELECT group_concat(relative_path) FROM artifact_copies"), "a.txt");
    EXPECT_EQ(temporaries().first, 0u);
    EXPECT_TRUE(names_starting(root_, "b.bin").empty());
    EXPECT_EQ(names_starting(root_, "a.txt").size(), 1u);
  }

  CopyFaultsFixedClock clock_;
  ImportContext context_;
  fs::path source_;
};

TEST_F(CopyFaultTest, SourceChangingSizeDuringTheCopy) {
  struct Case {
    const char* name;
    std::uintmax_t new_size;
  };
  const Case cases[] = {{"grows", 140}, {"shrinks", 40}, {"emptied", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    exec("DELETE FROM artifact_copies;");
    bool changed = false;
    const auto result = copy(100, [&] {
      // Two temporaries, neither holding more than a.txt: b.bin's copy has started, nothing read.
      if (!changed && temporaries() == std::pair<std::size_t, std::uintmax_t>{2, 5}) {
        changed = true;
        fs::resize_file(source_ / "b.bin", c.new_size);
      }
      return false;
    });
    ASSERT_TRUE(changed);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, WarehouseImportErrc::CopySizeMismatch);
    EXPECT_EQ(result.error().detail, "b.bin");
    EXPECT_EQ(result.error().reported_size, 100u);
    EXPECT_EQ(result.error().found_size, c.new_size);
    EXPECT_EQ(map_import_error(result.error(), "c", source_).code, "telvo.warehouse.copySizeMismatch");
    expect_only_first_file_kept();
  }
}

TEST_F(CopyFaultTest, CancellationInsideOneFile) {
  // Three read pieces: cancelled once the first piece of b.bin is written.
  bool asked = false;
  const auto result = copy(std::size_t{3} << 20, [&] {
    if (temporaries().second >= (std::uintmax_t{1} << 20)) asked = true;
    return asked;
  });
  ASSERT_TRUE(asked);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, WarehouseImportErrc::Cancelled);
  expect_only_first_file_kept();
}

}  // namespace
}  // namespace telvo::acquisition::test
