// Download adoption: completed deliveries copied into new entries, the reasons a download is
// refused, the staged-file confinement, names, and the task's progress, cancellation and errors.
#include "acquisition/warehouse/warehouse_download_adopt.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bdl_store/download_event_rules.hpp"
#include "bdl_store/download_records.hpp"
#include "core/json_write.hpp"
#include "core/time.hpp"
#include "support/system_limits.hpp"
#include "zip_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;

class AdoptFixedClock final : public core::Clock {
 public:
  std::string now_timestamp() const override { return "2026-03-03T00:00:00.000Z"; }
};

class AdoptRecordingTask final : public WarehouseTaskContext {
 public:
  void record_progress(json::Value payload) override { payloads.push_back(json::to_compact_string(payload)); }
  bool cancellation_requested() override { return cancel; }
  std::vector<std::string> payloads;
  bool cancel = false;
};

class DownloadAdoptTest : public ArchiveStoreFixture {
 protected:
  void SetUp() override {
    ArchiveStoreFixture::SetUp();
    staging_ = dir_ / "downloads-staging";
    fs::create_directories(staging_);
  }

  void append(bdl_store::DownloadEventKind kind, const std::string& id, const std::string& at,
              std::optional<std::string> path = {}, std::uint64_t bytes = 0,
              std::optional<std::string> name = {}) {
    bdl_store::DownloadEventV01 e;
    e.schema_version = "0.1";
    e.kind = kind;
    e.download_id = id;
    e.attempt = 1;
    e.source_url = "https://booth.pm/downloadables/" + id;
    e.url_chain = std::vector<std::string>{"https://booth.pm/ja/items/4242"};
    e.occurred_at = at;
    if (kind == bdl_store::DownloadEventKind::Completed) {
      e.stored_path = path;
      e.received_bytes = bytes;
      e.suggested_file_name = name;
    }
    auto appended = bdl_store::validate_download_event_append(*store_, e);
    ASSERT_TRUE(appended.has_value()) << bdl_store::format_download_event_error(appended.error());
  }

  // A completed download of `content` staged at `path`.
  void completed(const std::string& id, const fs::path& path, const std::string& content,
                 std::optional<std::string> name = {}) {
    write_bytes(path, content);
    append(bdl_store::DownloadEventKind::Started, id, "2026-03-01T00:00:00.000Z");
    append(bdl_store::DownloadEventKind::Completed, id, "2026-03-01T00:00:01.000Z", path.string(),
           content.size(), std::move(name));
  }

  WarehouseTaskOutcome run(std::vector<std::string> ids) {
    return run_import_downloads_task({"corr-9", std::move(ids), root_}, *store_, clock_, task_);
  }

  AdoptFixedClock clock_;
  AdoptRecordingTask task_;
  fs::path staging_;
};

TEST_F(DownloadAdoptTest, AdoptsCompletedDownloadsInOrder) {
  completed("101", staging_ / "dl-101.part", "avatar bytes", "dir\\..\\x/Avatar.v1.zip");
  const auto outcome = run({"101", "101"});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().code;
  ASSERT_TRUE(outcome->has_value());
  const std::string result = json::to_compact_string(**outcome);
  EXPECT_NE(result.find("\"correlationId\":\"corr-9\",\"downloadsRequested\":2,\"downloadsAdopted\":2"),
            std::string::npos);
  EXPECT_NE(result.find("\"fileName\":\"Avatar.v1.zip\""), std::string::npos);
  EXPECT_NE(result.find("\"displayName\":\"Avatar.v1\""), std::string::npos);
  ASSERT_EQ(task_.payloads.size(), 2u);
  EXPECT_EQ(task_.payloads[1].rfind("{\"kind\":\"warehouse.importDownloads.downloadAdopted\","
                                    "\"downloadId\":\"101\",\"entryId\":\"whi-", 0), 0u);
  EXPECT_EQ(query("SELECT count(*) FROM warehouse_items WHERE kind='downloaded_material'"), "2");
  EXPECT_EQ(query("SELECT count(*)||' '||inspection_state||' '||download_id FROM local_artifacts"),
            "1 inspected 101");
  EXPECT_EQ(query("SELECT count(*) FROM artifact_copies WHERE relative_path='Avatar.v1.zip'"), "2");
  EXPECT_TRUE(fs::exists(staging_ / "dl-101.part"));  // copied, not moved
  // The /items/ product is not known: no mapping, still adopted.
  EXPECT_EQ(query("SELECT count(*) FROM artifact_mappings"), "0");
}

TEST_F(DownloadAdoptTest, RefusedDownloads) {
  completed("1", staging_ / "ok.zip", "ok");
  append(bdl_store::DownloadEventKind::Started, "2", "2026-03-01T00:00:00.000Z");
  completed("3", staging_ / "gone.zip", "x");
  fs::remove(staging_ / "gone.zip");
  completed("4", staging_ / "short.zip", "12345");
  write_bytes(staging_ / "short.zip", "123");
  completed("5", dir_ / "elsewhere.zip", "outside");
  write_bytes(dir_ / "target.zip", "linked");
  if (telvo::testing::can_make_symlinks()) fs::create_symlink(dir_ / "target.zip", staging_ / "link.zip");
  append(bdl_store::DownloadEventKind::Started, "6", "2026-03-01T00:00:00.000Z");
  append(bdl_store::DownloadEventKind::Completed, "6", "2026-03-01T00:00:01.000Z",
         (staging_ / "link.zip").string(), 6);
  struct Case {
    const char* id;
    const char* code;
    const char* reason;
    telvo::testing::Plant plants = telvo::testing::Plant::nothing;
  };
  const Case cases[] = {
      {"0", "telvo.warehouse.downloadNotCompleted", "download 0 has no event history in BDL"},
      {"2", "telvo.warehouse.downloadNotCompleted",
       "download 2 is not a completed delivery (phase downloading)"},
      {"3", "telvo.warehouse.stagingFileMissing", nullptr},
      {"4", "telvo.warehouse.copySizeMismatch",
       "download 4: file is 3 bytes, the completed delivery reported 5"},
      {"5", "telvo.warehouse.adoptIoFailed", nullptr},
      {"6", "telvo.warehouse.adoptIoFailed", nullptr, telvo::testing::Plant::link},
  };
  telvo::testing::CasesNotRun not_run;
  int runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    if (!not_run.can_run(c.id, c.plants)) continue;
    ++runs;
    task_.payloads.clear();
    const auto outcome = run({"1", c.id});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code, c.code);
    EXPECT_EQ(outcome.error().params->at("downloadId").as_text(), c.id);
    if (c.reason) {
      EXPECT_EQ(outcome.error().params->at("reason").as_text(), c.reason);
    }
    EXPECT_TRUE(outcome.error().recoverable);
    EXPECT_EQ(outcome.error().correlation_id, "corr-9");
    EXPECT_EQ(task_.payloads.size(), 1u);  // the first download stays adopted
  }
  // Refusals before the entry step create no entry: the fixture's item and one per run of
  // download 1.
  EXPECT_EQ(query("SELECT count(*) FROM warehouse_items"), std::to_string(1 + runs));
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST_F(DownloadAdoptTest, CancellationBeforeTheFirstDownload) {
  task_.cancel = true;
  const auto outcome = run({"7", "8"});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->has_value());
  ASSERT_EQ(task_.payloads.size(), 1u);
  EXPECT_EQ(task_.payloads[0],
            "{\"kind\":\"warehouse.importDownloads.cancelled\",\"cancelledBeforeDownloadId\":\"7\","
            "\"downloadsAdopted\":0}");
}

TEST_F(DownloadAdoptTest, SafeLeafNames) {
  EXPECT_EQ(safe_leaf_name("a\\..\\b/c.zip"), "c.zip");
  EXPECT_EQ(safe_leaf_name("  pack.zip\xE3\x80\x80"), "pack.zip");  // ideographic space
  EXPECT_EQ(safe_leaf_name(".."), std::nullopt);
  EXPECT_EQ(safe_leaf_name("dir/"), std::nullopt);
  EXPECT_EQ(safe_leaf_name("C:pack.zip"), std::nullopt);
  EXPECT_EQ(safe_leaf_name(".hidden"), ".hidden");
}

}  // namespace
}  // namespace telvo::acquisition::test
