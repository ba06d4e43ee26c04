// Warehouse bodies submitted as tasks of a real runtime: an import's per-file progress reaches
// the journal as events of its own, a repeated command gets the first receipt, and a migration
// that failed every group still succeeds with its failures listed.
#include "acquisition/warehouse/warehouse_tasks.hpp"

#include <gtest/gtest.h>

#include "core/json_write.hpp"
#include "orchestrator/task_test_support.hpp"
#include "zip_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;
using orchestrator::TaskEventKind;
using orchestrator::TaskState;

class WarehouseTasks : public ArchiveStoreFixture {
 protected:
  void SetUp() override {
    ArchiveStoreFixture::SetUp();
    tasks_ = orchestrator::test::open_store(dir_ / "tasks.db");
    ASSERT_TRUE(tasks_);
    auto runtime = orchestrator::open_task_runtime(tasks_, clock_, std::make_shared<core::SequentialTaskIdGenerator>());
    ASSERT_TRUE(runtime);
    runtime_ = *runtime;
    auto events = runtime_->subscribe_task_events();
    ASSERT_TRUE(events);
    events_.emplace(std::move(*events));
  }
  std::shared_ptr<core::Clock> clock_ = std::make_shared<core::SystemClock>();
  std::shared_ptr<orchestrator::SqliteTaskStore> tasks_;
  std::shared_ptr<orchestrator::TaskRuntime> runtime_;
  std::optional<orchestrator::test::EventLog> events_;
};

TEST_F(WarehouseTasks, LibraryImportJournalsEachFileAndAReplayGetsTheFirstReceipt) {
  const fs::path source = dir_ / "src" / "Pack";
  fs::create_directories(source);
  for (const char* name : {"a.unitypackage", "b.unitypackage", "c.unitypackage"}) write_bytes(source / name, name);
  WarehouseImportRequest request{"corr-import", {source}, root_, std::nullopt};
  auto first = handle_library_import_folders(*runtime_, store_, clock_, request, "cmd-1");
  ASSERT_TRUE(first) << first.error().code;
  auto seen = events_->task_events(first->task_id);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().state, TaskState::succeeded);
  std::vector<std::string> copies;
  for (const auto& e : seen) {
    if (e.kind == TaskEventKind::progressed && e.payload.get("operation") != nullptr) {
      copies.push_back(json::to_compact_string(e.payload));
    }
  }
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[2], R"({"operation":"library.importFolders","files":3,"bytes":14})");
  auto journal = tasks_->list_task_events_after(first->task_id, 0);
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->size(), seen.size()) << "every published event is journalled";

  auto again = handle_library_import_folders(*runtime_, store_, clock_, request, "cmd-1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->task_id, first->task_id);
  request.source_folders.push_back(dir_ / "other");
  auto conflict = handle_library_import_folders(*runtime_, store_, clock_, request, "cmd-1");
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "telvo.task.idempotency_conflict");
}

TEST_F(WarehouseTasks, MigrationWhoseGroupsAllFailStillSucceeds) {
  MigrationImportRequest request{"corr-m", {{"Bad.", dir_ / "bad", {}}, {"Gone", dir_ / "gone", {{"x.unitypackage", dir_ / "gone" / "x.unitypackage"}}}},
                                 root_, std::nullopt};
  auto accepted = handle_library_import_groups(*runtime_, store_, clock_, request, "cmd-m");
  ASSERT_TRUE(accepted) << accepted.error().code;
  auto seen = events_->task_events(accepted->task_id);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().state, TaskState::succeeded);
  const auto& failures = seen.back().payload.get("failures")->as_array();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].get("code")->as_string(), "telvo.warehouse.invalidSource");
  EXPECT_EQ(failures[1].get("code")->as_string(), "telvo.warehouse.importIoFailed");
}

}  // namespace
}  // namespace telvo::acquisition::test
