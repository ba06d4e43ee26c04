// The sync checkpoint and run status read from a real task store.
#include <gtest/gtest.h>

#include "acquisition/booth_pages/catalog_sync.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/task_test_support.hpp"

namespace telvo::acquisition {
namespace {

using orchestrator::TaskState;
using orchestrator::TaskUpdate;

class SyncRunStateTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = orchestrator::test::open_store(dir_.path() / "tasks.db"); }

  void create(const std::string& id) {
    ASSERT_TRUE(store_->insert_task_with_accepted_event({id, "corr", "2026-01-01T00:00:00.000Z"}).has_value());
    revision_ = 1;
  }
  void progress(const std::string& id, std::string_view payload, bool state_change = false) {
    auto value = json::parse_json_value_text(payload);
    ASSERT_TRUE(value.has_value());
    TaskUpdate update = state_change ? TaskUpdate(TaskUpdate::StateChanged{*value, TaskState::preparing})
                                     : TaskUpdate(TaskUpdate::Progress{*value});
    ASSERT_TRUE(store_->commit_task_update(id, revision_, "2026-01-01T00:00:01.000Z", std::move(update)).has_value());
    ++revision_;
  }

  telvo::testing::TempDir dir_;
  std::shared_ptr<orchestrator::SqliteTaskStore> store_;
  std::uint64_t revision_ = 0;
};

constexpr std::string_view kEmpty =
    R"({"schemaVersion":"0.3","operation":"catalog.sync","runId":"catalog-sync-r","libraryTypes":["bought","gifts"],"receipts":[]})";

std::string receipt(std::string_view type, std::string_view next, std::uint64_t parsed, int rejected) {
  std::string items;
  for (int i = 0; i < rejected; ++i) items += std::string(i ? "," : "") + R"({"index":0,"code":"c","reason":"r"})";
  return R"({"libraryType":")" + std::string(type) + R"(","sourceUrl":"u","pageHash":"h","result":{"schemaVersion":"0.3","sourceUrl":"u","parsedCount":)" +
         std::to_string(parsed) + R"(,"upsertedCount":1,"rejectedItems":[)" + items + R"(],"nextPageUrl":)" +
         std::string(next) + R"(,"cancellationRequested":false}})";
}

TEST_F(SyncRunStateTest, EmptyRunAndMissingRun) {
  EXPECT_EQ(read_sync_checkpoint(*store_, "catalog-sync-none").error(), SyncCheckError::RunNotFound);
  create("catalog-sync-r");
  EXPECT_EQ(read_sync_checkpoint(*store_, "catalog-sync-r").error(), SyncCheckError::RunNotFound);
  progress("catalog-sync-r", kEmpty, true);
  auto checkpoint = read_sync_checkpoint(*store_, "catalog-sync-r");
  ASSERT_TRUE(checkpoint.has_value());
  auto status = read_sync_run_state(*store_, *checkpoint, false);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(json::to_compact_string(*status),
            R"({"schemaVersion":"0.3","runId":"catalog-sync-r","taskId":"catalog-sync-r","revision":2,)"
            R"("state":"preparing","cancellationRequested":false,"recoveryDisposition":"none",)"
            R"("libraryTypes":["bought","gifts"],"completedLibraryTypes":[],"pages":0,"parsedCount":0,)"
            R"("upsertedCount":0,"rejectedCount":0,"nextPageUrl":null,"errorCode":null})");

  LibrarySyncCheckpoint orphan = *checkpoint;
  orphan.run_id = "catalog-sync-gone";
  EXPECT_EQ(read_sync_run_state(*store_, orphan, false).error(), SyncCheckError::RunNotFound);
}

TEST_F(SyncRunStateTest, CountsCompletedTypesAndTheLastNextLink) {
  create("catalog-sync-r");
  progress("catalog-sync-r", kEmpty, true);
  const std::string full =
      R"({"schemaVersion":"0.3","operation":"catalog.sync","runId":"catalog-sync-r","libraryTypes":["bought","gifts"],"receipts":[)" +
      receipt("bought", R"("?page=2")", 3, 1) + "," + receipt("bought", "null", 2, 0) + "," +
      receipt("gifts", R"("?page=2")", 4, 2) + "]}";
  progress("catalog-sync-r", full);
  progress("catalog-sync-r", R"({"operation":"catalog.syncx"})");
  auto checkpoint = read_sync_checkpoint(*store_, "catalog-sync-r");
  ASSERT_TRUE(checkpoint.has_value());
  auto status = read_sync_run_state(*store_, *checkpoint, true);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(json::to_compact_string(*status->get("completedLibraryTypes")), R"(["bought"])");
  EXPECT_EQ(status->get("pages")->as_unsigned(), 3u);
  EXPECT_EQ(status->get("parsedCount")->as_unsigned(), 9u);
  EXPECT_EQ(status->get("upsertedCount")->as_unsigned(), 3u);
  EXPECT_EQ(status->get("rejectedCount")->as_unsigned(), 3u);
  EXPECT_EQ(status->get("nextPageUrl")->as_string(), "?page=2");
  EXPECT_EQ(status->get("recoveryDisposition")->as_string(), "inspect_required");

  progress("catalog-sync-r", R"({"operation":"catalog.sync","runId":7})");
  EXPECT_EQ(read_sync_checkpoint(*store_, "catalog-sync-r").error(), SyncCheckError::StoreFailed);
}

}  // namespace
}  // namespace telvo::acquisition
