// Delivery of library download files on real stores and files: the download file name, every
// failure code with what stays on disk, replacement with its backup, and the clean-up warning.
#include <gtest/gtest.h>

#include <fstream>

#include "acquisition/library_downloads/library_delivery.hpp"
#include "acquisition/warehouse/replacement_records.hpp"
#include "bdl_store/managed_library_files.hpp"
#include "core/sha256.hpp"
#include "library_download_test_support.hpp"
#include "support/power_loss.hpp"
#include "support/special_files.hpp"
#include "support/system_limits.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;
using bdl_store::DownloadEventKind;

TEST(DownloadFileName, FallsBackForUnsafeNames) {
  struct Row {
    std::optional<std::string> suggested;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"C:\\Users\\me\\Avatar_v2.zip", "Avatar_v2.zip"},
      {"dir/Sub/Pack.ZIP", "Pack.ZIP"},
      {"console.txt", "console.txt"},
      {"COM10.zip", "COM10.zip"},
      {"\xE8\xA1\xA3\xE8\xA3\x85.zip", "\xE8\xA1\xA3\xE8\xA3\x85.zip"},
      {std::string(180, 'a'), std::string(180, 'a')},
      {std::nullopt, "file-42.bin"},
      {"", "file-42.bin"},
      {"dir/", "file-42.bin"},
      {"aux.unitypackage", "file-42.bin"},
      {"con.txt", "file-42.bin"},
      {"Lpt1.tar.gz", "file-42.bin"},
      {"NUL", "file-42.bin"},
      {"name.", "file-42.bin"},
      {"name ", "file-42.bin"},
      {"a|b.zip", "file-42.bin"},
      {"a?.zip", "file-42.bin"},
      {"tab\t.zip", "file-42.bin"},
      {"c1\xC2\x85.zip", "file-42.bin"},
      {".TELVO-new-x", "file-42.bin"},
      {std::string(181, 'a'), "file-42.bin"},
  };
  for (const Row& row : rows) EXPECT_EQ(download_file_name(row.suggested, 42), row.expected) << row.suggested.value_or("(none)");
  const std::string id = new_entry_id();
  EXPECT_TRUE(id.starts_with("whi-"));
  EXPECT_GE(id.size(), 20u);
}

class DeliveryTest : public LibraryDownloadFixture {
 public:
  void SetUp() override {
    LibraryDownloadFixture::SetUp();
    staging_ = dir_.path() / "downloads-staging";
    capture("booth:1", {42});
  }

  // A completed download `id` of `content`, stored at `path` (in the staging folder by default).
  fs::path stage(const std::string& id, const std::string& content, std::optional<fs::path> path = {},
                 std::optional<std::uint64_t> received = {}, std::string name = "Pack.bin") {
    const fs::path stored = path.value_or(staging_ / (id + ".part"));
    if (!fs::exists(stored, ignored_)) std::ofstream(stored, std::ios::binary) << content;
    download_event(id, 42, DownloadEventKind::Started, "2026-01-01T00:00:00.000Z");
    download_event(id, 42, DownloadEventKind::Completed, "2026-01-01T00:00:01.000Z", false, stored.string(),
                   received.value_or(content.size()), name);
    return stored;
  }

  DeliveryContext context() {
    DeliveryContext c;
    c.store = library_.get();
    c.clock = clock_.get();
    c.library_root = root_;
    c.staging_root = staging_;
    c.batch_id = "library-download-b";
    c.product_id = "booth:1";
    c.cancelled = [this] { return cancel_check ? cancel_check() : false; };
    c.record_progress = [this](json::Value v) { progress.push_back(std::move(v)); };
    return c;
  }

  static DownloadFile downloaded(std::optional<std::string> download_id) {
    DownloadFile f = file(42, FilePhase::downloaded);
    f.download_id = std::move(download_id);
    return f;
  }

  // Every path under the library root, relative with slashes, sorted; the records of replacements
  // under way (replacement_records.hpp) are left out.
  std::vector<std::string> library_tree() {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == replacement_records_folder(root_)) {
        it.disable_recursion_pending();
        continue;
      }
      out.push_back(fs::relative(it->path(), root_).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path staging_;
  std::error_code ignored_;
  std::function<bool()> cancel_check;
  std::vector<json::Value> progress;
};

TEST_F(DeliveryTest, NewDeliveryLandsUnderANewEntry) {
  const fs::path stored = stage("dl-1", "payload", {}, {}, "C:\\Users\\me\\Avatar_v2.zip");
  auto delivered = deliver_library_file(context(), downloaded("dl-1"));
  ASSERT_TRUE(delivered.has_value()) << delivered.error();
  EXPECT_EQ(delivered->warning, std::nullopt);
  const bdl_store::ArtifactCopy& copy = delivered->copy;
  EXPECT_EQ(copy.relative_path, "Avatar_v2.zip");
  EXPECT_EQ(fs::path(copy.stored_path), root_ / copy.warehouse_item_id / "Avatar_v2.zip");
  EXPECT_EQ(read(copy.stored_path), "payload");
  EXPECT_EQ(copy.artifact_sha256, core::sha256_content_hash("payload"));
  EXPECT_FALSE(fs::exists(stored));
  EXPECT_EQ(library_tree(), (std::vector<std::string>{copy.warehouse_item_id, copy.warehouse_item_id + "/Avatar_v2.zip"}));
  auto managed = bdl_store::find_managed_library_file(*library_, 42);
  ASSERT_TRUE(managed.has_value() && managed->has_value());
  EXPECT_EQ((*managed)->copy_id, copy.copy_id);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].get("operation")->as_string(), "library.replacePrepared");
  EXPECT_TRUE(progress[0].get("copyId")->is_null());
}

TEST_F(DeliveryTest, FailuresLeaveTheLibraryAsItWas) {
  struct Row {
    std::string name;
    std::function<DownloadFile(DeliveryTest&)> setup;
    std::string code;
    telvo::testing::Plant plants = telvo::testing::Plant::nothing;
  };
  const std::vector<Row> rows = {
      {"no download id", [](DeliveryTest&) { return downloaded(std::nullopt); }, "delivery_not_persisted"},
      {"not completed",
       [](DeliveryTest& t) {
         t.download_event("dl-run", 42, DownloadEventKind::Started, "2026-01-01T00:00:00.000Z");
         return downloaded("dl-run");
       },
       "delivery_not_persisted"},
      {"outside staging",
       [](DeliveryTest& t) {
         t.stage("dl-out", "abc", t.dir_.path() / "elsewhere.bin");
         return downloaded("dl-out");
       },
       "inspection_failed"},
      {"through a link",
       [](DeliveryTest& t) {
         std::ofstream(t.dir_.path() / "real.bin") << "abc";
         fs::create_symlink(t.dir_.path() / "real.bin", t.staging_ / "link.bin");
         t.stage("dl-link", "abc", t.staging_ / "link.bin");
         return downloaded("dl-link");
       },
       "inspection_failed", telvo::testing::Plant::link},
      {"a fifo",
       [](DeliveryTest& t) {
         telvo::testing::make_special_file(t.staging_ / "fifo.bin", telvo::testing::SpecialFile::Fifo);
         t.stage("dl-fifo", "", t.staging_ / "fifo.bin", 0);
         return downloaded("dl-fifo");
       },
       "inspection_failed", telvo::testing::Plant::fifo},
      {"size differs",
       [](DeliveryTest& t) {
         t.stage("dl-size", "abc", {}, 4);
         return downloaded("dl-size");
       },
       "inspection_failed"},
      {"missing",
       [](DeliveryTest& t) {
         const fs::path p = t.stage("dl-gone", "abc");
         fs::remove(p);
         return downloaded("dl-gone");
       },
       "inspection_failed"},
      {"over the limit",
       [](DeliveryTest& t) {
         t.stage("dl-big", "12345");
         return downloaded("dl-big");
       },
       "inspection_rejected"},
      {"cancelled",
       [](DeliveryTest& t) {
         t.stage("dl-cancel", "abc");
         t.cancel_check = [] { return true; };
         return downloaded("dl-cancel");
       },
       "cancelled"},
      {"binds the downloadable for the rows below",
       [](DeliveryTest& t) {
         t.stage("dl-first", "abc");
         return downloaded("dl-first");
       },
       "ok"},
      {"copy without entry",
       [](DeliveryTest& t) {
         t.stage("dl-noentry", "abc");
         DownloadFile f = downloaded("dl-noentry");
         f.copy_id = "cpy-1";
         return f;
       },
       "replacement_target_conflict"},
  };
  telvo::testing::CasesNotRun not_run;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!not_run.can_run(row.name, row.plants)) continue;
    cancel_check = {};
    DeliveryContext c = context();
    if (row.code == "inspection_rejected") c.max_bytes = 4;
    const DownloadFile f = row.setup(*this);
    auto delivered = deliver_library_file(c, f);
    if (row.code == "ok") {
      ASSERT_TRUE(delivered.has_value()) << delivered.error();
      fs::remove_all(root_);
      fs::create_directories(root_);
      continue;
    }
    ASSERT_FALSE(delivered.has_value());
    EXPECT_EQ(delivered.error(), row.code);
    EXPECT_TRUE(library_tree().empty());
  }
  // A file of exactly the limit passes inspection; binding it as a second new file of the same
  // downloadable is refused by the library database, so the swap is undone.
  DeliveryContext c = context();
  c.max_bytes = 5;
  EXPECT_EQ(deliver_library_file(c, downloaded("dl-big")).error(), "store_failed");
  EXPECT_TRUE(library_tree().empty());
  EXPECT_TRUE(fs::exists(staging_ / "dl-big.part"));
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST_F(DeliveryTest, ReplacementKeepsTheRecordedContentSafe) {
  stage("dl-1", "old content");
  auto first = deliver_library_file(context(), downloaded("dl-1"));
  ASSERT_TRUE(first.has_value()) << first.error();
  const bdl_store::ArtifactCopy copy = first->copy;
  const fs::path target = copy.stored_path;
  auto redownload = [&](const std::string& id, const std::string& content) {
    stage(id, content);
    DownloadFile f = downloaded(id);
    f.copy_id = copy.copy_id;
    f.entry_id = copy.warehouse_item_id;
    f.expected_sha256 = copy.artifact_sha256;
    return f;
  };
  const std::vector<std::string> settled = {copy.warehouse_item_id, copy.warehouse_item_id + "/" + copy.relative_path};

  // The user edited the file: it is left alone.
  std::ofstream(target, std::ios::binary | std::ios::trunc) << "edited";
  EXPECT_EQ(deliver_library_file(context(), redownload("dl-2", "new content")).error(), "replacement_file_changed");
  EXPECT_EQ(read(target), "edited");
  EXPECT_EQ(library_tree(), settled);

  // A digest other than the stored copy's names no copy.
  DownloadFile stale = redownload("dl-3", "new content");
  stale.expected_sha256 = core::sha256_content_hash("other");
  EXPECT_EQ(deliver_library_file(context(), stale).error(), "replacement_target_conflict");

  // A leftover backup name is never overwritten: it may hold the only other copy of the file.
  std::ofstream(target, std::ios::binary | std::ios::trunc) << "old content";
  const fs::path leftover = target.parent_path() / ".telvo-old-library-download-b-42";
  std::ofstream(leftover) << "leftover";
  EXPECT_EQ(deliver_library_file(context(), redownload("dl-4", "new content")).error(), "file_io_failed");
  EXPECT_EQ(read(leftover), "leftover");
  EXPECT_EQ(read(target), "old content");
  fs::remove(leftover);

  // The replacement itself; the backup goes once the database knows the new content.
  auto replaced = deliver_library_file(context(), redownload("dl-5", "new content"));
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  EXPECT_EQ(replaced->copy.copy_id, copy.copy_id);
  EXPECT_EQ(replaced->copy.artifact_sha256, core::sha256_content_hash("new content"));
  EXPECT_EQ(read(target), "new content");
  EXPECT_EQ(library_tree(), settled);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().get("previousSha256")->as_string(), copy.artifact_sha256);

  // A file deleted from disk is written again; the staged download vanished meanwhile: a warning.
  fs::remove(target);
  DownloadFile again = redownload("dl-6", "newest");
  again.expected_sha256 = core::sha256_content_hash("new content");
  int checks = 0;
  cancel_check = [this, &checks] {
    // The second check comes after the staged copy is verified.
    if (++checks == 2) fs::remove(staging_ / "dl-6.part");
    return false;
  };
  auto rewritten = deliver_library_file(context(), again);
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error();
  EXPECT_EQ(rewritten->warning, "telvo.library.staging_cleanup_failed");
  EXPECT_EQ(read(target), "newest");
}

// The new staging name holds nothing of value: a leftover there, or a second name of another file
// planted to have the copy go into it, is made new, and the file it reached keeps its bytes.
TEST_F(DeliveryTest, ALeftoverOrPlantedNameAtTheStagingNameIsMadeNew) {
  stage("dl-1", "old content");
  auto first = deliver_library_file(context(), downloaded("dl-1"));
  ASSERT_TRUE(first.has_value()) << first.error();
  const bdl_store::ArtifactCopy copy = first->copy;
  const fs::path target = copy.stored_path;
  const fs::path outside = dir_.path() / "user-file.txt";
  std::ofstream(outside, std::ios::binary) << "the user's file";
  const fs::path staging_name = target.parent_path() / ".telvo-new-library-download-b-42";
  std::error_code error;
  fs::create_hard_link(outside, staging_name, error);
  if (error) GTEST_SKIP() << "this file system makes no hard links here: " << error.message();
  stage("dl-2", "new content");
  DownloadFile f = downloaded("dl-2");
  f.copy_id = copy.copy_id;
  f.entry_id = copy.warehouse_item_id;
  f.expected_sha256 = copy.artifact_sha256;
  auto replaced = deliver_library_file(context(), f);
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  EXPECT_EQ(read(target), "new content");
  EXPECT_EQ(read(outside), "the user's file");
  EXPECT_FALSE(fs::exists(staging_name));
}

// A power loss at a delivery's answer: the delivered copy is whole and the staged download it
// consumed does not come back beside it.
TEST_F(DeliveryTest, ADeliveryHoldsAfterAPowerLossAtItsAnswer) {
  const fs::path stored = stage("dl-1", std::string(70000, 'p'));
  telvo::testing::PowerLossRecorder recorder(dir_.path());
  auto delivered = deliver_library_file(context(), downloaded("dl-1"));
  ASSERT_TRUE(delivered.has_value()) << delivered.error();
  ASSERT_EQ(delivered->warning, std::nullopt);
  recorder.apply_worst_power_loss();
  EXPECT_EQ(read(delivered->copy.stored_path), std::string(70000, 'p')) << recorder.log();
  EXPECT_FALSE(fs::exists(stored)) << recorder.log();
}

}  // namespace
}  // namespace telvo::acquisition::test
