// Start-up recovery of the leftovers of a killed delivery or expansion: real deliveries and
// expansions on real stores, then the files a kill at each point leaves, then the recovery.
#include "acquisition/warehouse/leftover_recovery.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "acquisition/library_downloads/library_delivery.hpp"
#include "acquisition/warehouse/zip_intake.hpp"
#include "library_download_test_support.hpp"
#include "zip_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class DeliveryLeftoversTest : public LibraryDownloadFixture {
 protected:
  void SetUp() override {
    LibraryDownloadFixture::SetUp();
    capture("booth:1", {42});
    const fs::path staged = dir_.path() / "downloads-staging" / "dl-1.part";
    write_file(staged, "recorded");
    download_event("dl-1", 42, bdl_store::DownloadEventKind::Started, "2026-01-01T00:00:00.000Z");
    download_event("dl-1", 42, bdl_store::DownloadEventKind::Completed, "2026-01-01T00:00:01.000Z", false,
                   staged.string(), 8, "Pack.bin");
    DeliveryContext context;
    context.store = library_.get();
    context.clock = clock_.get();
    context.library_root = root_;
    context.staging_root = dir_.path() / "downloads-staging";
    context.batch_id = "library-download-b";
    context.product_id = "booth:1";
    context.cancelled = [] { return false; };
    context.record_progress = [](json::Value) {};
    DownloadFile file = LibraryDownloadFixture::file(42, FilePhase::downloaded);
    file.download_id = "dl-1";
    auto delivered = deliver_library_file(context, file);
    ASSERT_TRUE(delivered.has_value()) << delivered.error();
    target_ = delivered->copy.stored_path;
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path target_;
};

TEST_F(DeliveryLeftoversTest, BackupsGoOnlyWhenTheTargetHoldsTheRecordedContent) {
  const fs::path folder = target_.parent_path();
  const fs::path backup = folder / ".telvo-old-library-download-b-42";
  const fs::path staged = folder / ".telvo-new-library-download-b-42";
  struct Case {
    const char* name;
    const char* target;  // nullptr: the target is missing
    const char* backup;
    LeftoverRecoveryReport report;
    const char* target_after;
    bool backup_stays;
  };
  const std::vector<Case> cases = {
      {"killed before the swap", "recorded", "recorded", {2, 0, 0}, "recorded", false},
      {"killed after the binding", "recorded", "previous", {2, 0, 0}, "recorded", false},
      {"swapped but never bound", "unbound new", "recorded", {1, 0, 1}, "unbound new", true},
      {"target missing", nullptr, "recorded", {1, 1, 0}, "recorded", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(target_);
    if (c.target != nullptr) write_file(target_, c.target);
    write_file(backup, c.backup);
    write_file(staged, "partial");
    EXPECT_EQ(recover_interrupted_replacements(*library_, root_), c.report);
    EXPECT_EQ(read(target_), c.target_after);
    EXPECT_EQ(fs::exists(backup), c.backup_stays);
    EXPECT_FALSE(fs::exists(staged));
    fs::remove(backup);
  }
}

TEST_F(DeliveryLeftoversTest, ABackupOfAnUnknownDownloadableStays) {
  const fs::path backup = target_.parent_path() / ".telvo-old-library-download-b-77";
  write_file(backup, "only copy");
  EXPECT_EQ(recover_interrupted_replacements(*library_, root_), (LeftoverRecoveryReport{0, 0, 1}));
  EXPECT_EQ(read(backup), "only copy");
}

class ExpansionLeftoversTest : public ArchiveStoreFixture {
 protected:
  void SetUp() override {
    ArchiveStoreFixture::SetUp();
    write_zip(item_dir_ / "a.zip", {{"docs/a.txt", "recorded"}});
    copy_ = record_copy("a.zip");
    ASSERT_EQ(expand_archive_copy(*store_, root_, copy_, kNow, {}, {}).state, ExpansionState::expanded);
    expanded_ = item_dir_ / "expanded";
    target_ = expanded_ / copy_.copy_id;
  }

  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(expanded_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  bdl_store::ArtifactCopy copy_;
  fs::path expanded_;
  fs::path target_;
};

TEST_F(ExpansionLeftoversTest, AReplaceCutBetweenItsRenamesGetsItsOldExpansionBack) {
  fs::rename(target_, expanded_ / ".telvo-expand-old-7");
  write_file(expanded_ / ".telvo-expand-7" / "docs" / "a.txt", "new, never recorded");
  EXPECT_EQ(recover_interrupted_replacements(*store_, root_), (LeftoverRecoveryReport{1, 1, 0}));
  EXPECT_EQ(names(), std::vector<std::string>{copy_.copy_id});
  EXPECT_EQ(read_bytes(target_ / "docs" / "a.txt"), "recorded");
}

TEST_F(ExpansionLeftoversTest, LeftoversBesideAPresentTargetAreRemoved) {
  write_file(expanded_ / ".telvo-expand-old-8" / "docs" / "a.txt", "replaced");
  write_file(expanded_ / ".telvo-expand-9" / "docs" / "a.txt", "half built");
  EXPECT_EQ(recover_interrupted_replacements(*store_, root_), (LeftoverRecoveryReport{2, 0, 0}));
  EXPECT_EQ(names(), std::vector<std::string>{copy_.copy_id});
  EXPECT_EQ(read_bytes(target_ / "docs" / "a.txt"), "recorded");
}

TEST_F(ExpansionLeftoversTest, AnOldExpansionThatMatchesNoMissingTargetStays) {
  fs::rename(target_, expanded_ / ".telvo-expand-old-7");
  write_file(expanded_ / ".telvo-expand-old-7" / "unknown.txt", "not a recorded member");
  EXPECT_EQ(recover_interrupted_replacements(*store_, root_), (LeftoverRecoveryReport{0, 0, 1}));
  EXPECT_EQ(names(), std::vector<std::string>{".telvo-expand-old-7"});
}

}  // namespace
}  // namespace telvo::acquisition::test
