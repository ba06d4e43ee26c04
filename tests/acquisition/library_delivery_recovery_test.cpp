// A delivery whose binding is refused after the swap, and whose undo then fails too: the outcome
// is "replacement_recovery_required" and every content stays on disk for an inspection, a backup
// with the record that brings the next start to it. The undo is made to fail by a folder appearing
// at the target right after the swap (injected through the clock, which the delivery reads just
// after renaming the staged file into place).
#include <gtest/gtest.h>

#include <fstream>

#include "acquisition/library_downloads/library_delivery.hpp"
#include "acquisition/warehouse/replacement_records.hpp"
#include "bdl_store/managed_library_files.hpp"
#include "core/sqlite.hpp"
#include "library_download_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;
using bdl_store::DownloadEventKind;

class HookedClock final : public core::Clock {
 public:
  std::string now_timestamp() const override {
    if (hook) hook();
    return "2026-01-02T00:00:00.000Z";
  }
  std::function<void()> hook;
};

class DeliveryRecoveryTest : public LibraryDownloadFixture {
 public:
  void SetUp() override {
    LibraryDownloadFixture::SetUp();
    staging_ = dir_.path() / "downloads-staging";
    capture("booth:1", {42});
  }

  fs::path stage(const std::string& id, const std::string& content) {
    const fs::path stored = staging_ / (id + ".part");
    std::ofstream(stored, std::ios::binary) << content;
    download_event(id, 42, DownloadEventKind::Started, "2026-01-01T00:00:00.000Z");
    download_event(id, 42, DownloadEventKind::Completed, "2026-01-01T00:00:01.000Z", false, stored.string(),
                   content.size(), "Pack.bin");
    return stored;
  }

  DeliveryContext context(const core::Clock* clock) {
    DeliveryContext c;
    c.store = library_.get();
    c.clock = clock;
    c.library_root = root_;
    c.staging_root = staging_;
    c.batch_id = "library-download-b";
    c.product_id = "booth:1";
    c.cancelled = [] { return false; };
    c.record_progress = [](json::Value) {};
    return c;
  }

  static DownloadFile downloaded(std::string download_id) {
    DownloadFile f = file(42, FilePhase::downloaded);
    f.download_id = std::move(download_id);
    return f;
  }

  void exec(const std::string& sql) {
    auto db = core::Connection::open((dir_.path() / "bdl.db").string());
    ASSERT_TRUE(db.has_value());
    auto done = db->exec(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path staging_;
};

TEST_F(DeliveryRecoveryTest, FailedUndoKeepsEveryContent) {
  const std::string kNew = ".telvo-new-library-download-b-42";
  const std::string kOld = ".telvo-old-library-download-b-42";
  stage("dl-1", "old content");
  auto first = deliver_library_file(context(clock_.get()), downloaded("dl-1"));
  ASSERT_TRUE(first.has_value()) << first.error();
  const bdl_store::ArtifactCopy bound = first->copy;
  const fs::path first_target = bound.stored_path;

  struct Case {
    const char* name;
    bool replace;  // re-deliver into the bound copy (else: a second new entry, refused)
  };
  const Case cases[] = {{"new entry, binding refused", false}, {"replacement, rebinding refused", true}};
  int round = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "dl-" + std::to_string(round++);
    const fs::path stored = stage(id, "content of " + id);
    DownloadFile f = downloaded(id);
    if (c.replace) {
      f.copy_id = bound.copy_id;
      f.entry_id = bound.warehouse_item_id;
      f.expected_sha256 = bound.artifact_sha256;
      exec("CREATE TRIGGER refuse_rebind BEFORE UPDATE ON artifact_copies BEGIN SELECT RAISE(ABORT, 'refused'); END;"
           "CREATE TRIGGER refuse_rebind_m BEFORE UPDATE ON managed_library_files BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    // Right after the swap: the target holds the new content and no new staging name is left.
    fs::path sabotaged;
    HookedClock clock;
    clock.hook = [&] {
      if (!sabotaged.empty()) return;
      for (const auto& entry : fs::directory_iterator(root_)) {
        const fs::path target = entry.path() / "Pack.bin";
        if (!c.replace && target == first_target) continue;
        if (!fs::is_regular_file(target) || fs::exists(entry.path() / kNew)) continue;
        if (read(target) != "content of " + id) continue;
        fs::remove(target);
        fs::create_directories(target / "occupied");
        sabotaged = target;
      }
    };
    auto delivered = deliver_library_file(context(&clock), f);
    ASSERT_FALSE(sabotaged.empty());
    ASSERT_FALSE(delivered.has_value());
    EXPECT_EQ(delivered.error(), "replacement_recovery_required");
    EXPECT_TRUE(fs::exists(sabotaged / "occupied"));  // the entry folder is kept
    EXPECT_EQ(read(stored), "content of " + id);      // the download is not cleaned up
    if (c.replace) {
      EXPECT_EQ(read(sabotaged.parent_path() / kOld), "old content");  // the backup stays
    }
    // With it the record of its folder, so that the next start looks at it.
    EXPECT_EQ(read_replacement_records(root_).folders.count(sabotaged.parent_path().filename().string()),
              c.replace ? 1u : 0u);
    auto managed = bdl_store::find_managed_library_file(*library_, 42);
    ASSERT_TRUE(managed.has_value() && managed->has_value());
    EXPECT_EQ((*managed)->artifact_sha256, bound.artifact_sha256);
  }
}

}  // namespace
}  // namespace telvo::acquisition::test
