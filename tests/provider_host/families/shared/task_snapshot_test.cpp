// A listed row's snapshot written straight from its columns, and a stored task's written from its
// record (task.get's answer), are the text of the snapshot tree built from the same row.
#include "provider_host/families/shared/task_snapshot.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_write.hpp"
#include "core/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host {
namespace {

struct StoredRow {
  std::string task_id;
  std::string correlation_id;
  std::string state;
  int cancel_requested;
  std::optional<std::string> error_json;
  std::optional<std::string> result_json;
  std::string updated_at;
};

TEST(TaskSnapshotText, ListedRowsWriteTheTextOfTheirSnapshotTree) {
  const std::string escaped = std::string("q\" b\\ \b\t\n\f\r \x01\x1f\x7f / \xc3\xa9 ") + '\0' + "end";
  core::AppErrorV1 error =
      core::new_app_error("telvo.task.failed", core::ErrorCategory::internal, "errors.task.failed", escaped);
  error.params = core::ParamMap{{"k", core::ParamValue(std::string("v\n"))}};
  const std::string error_json = core::write_app_error_v1_json(error);
  const std::vector<StoredRow> rows = {
      {"plain", "corr", "succeeded", 0, std::nullopt, R"({"done":true})", "2026-01-01T00:00:00.000Z"},
      {escaped, escaped, "succeeded", 1, std::nullopt, std::nullopt, escaped},
      {"spaced-result", "c", "succeeded_with_warnings", 0, std::nullopt, " { \"a\" : [1, 2.50, \"\\u00e9\\/\"] } ",
       "t"},
      {"repeated-key", "c", "succeeded", 0, std::nullopt, R"({"a":1,"b":2,"a":3})", "t"},
      {"float-result", "c", "succeeded", 0, std::nullopt, "1e3", "t"},
      {"escaped-result", "c", "succeeded", 0, std::nullopt, R"(["\u0001\n\"\\"])", "t"},
      {"null-result", "c", "succeeded", 0, std::nullopt, "null", "t"},
      {"spaced-null-result", "c", "succeeded", 0, std::nullopt, " null", "t"},
      {"cancelled-with-result", "c", "cancelled", 1, std::nullopt, R"({"done":true})", "t"},
      {"failed", "c", "failed", 0, error_json, std::nullopt, "t"},
      {"failed-spaced-error", "c", "failed", 0, " " + error_json, R"({"partial":1})", "t"},
      {"inspected", "c", "running", 0, std::nullopt, std::nullopt, "t"},
  };
  telvo::testing::TempDir dir;
  auto store = orchestrator::open_task_store(dir / "tasks.db");
  ASSERT_TRUE(store) << store.error().to_string();
  {
    auto db = core::Connection::open((dir / "tasks.db").string());
    ASSERT_TRUE(db);
    for (const StoredRow& row : rows) {
      auto inserted = db->run(
          "INSERT INTO tasks (task_id, correlation_id, state, revision, cancel_requested, error_json, result_json, "
          "created_at, updated_at) VALUES (?1, ?2, ?3, 7, ?4, ?5, ?6, ?1, ?7)",
          row.task_id, row.correlation_id, row.state, static_cast<std::int64_t>(row.cancel_requested), row.error_json,
          row.result_json, row.updated_at);
      ASSERT_TRUE(inserted) << row.task_id << ": " << inserted.error().message;
    }
  }
  TaskSnapshotSources sources;
  sources.needs_inspection.insert("inspected");
  const TaskInspectionMarks marks = inspection_marks(sources);

  std::map<std::string, std::string> written;
  ASSERT_TRUE((*store)->visit_task_listing([](const orchestrator::TaskListingStart&) {},
                                           [&](const orchestrator::TaskListingRow& row) {
                                             write_task_snapshot_json(marks, row, written[std::string(row.task_id)]);
                                           }));
  EXPECT_EQ(written.size(), rows.size());
  for (const StoredRow& row : rows) {
    auto task = (*store)->load_task(row.task_id);
    ASSERT_TRUE(task && *task) << row.task_id;
    std::string expected;
    json::write_json_value(build_task_snapshot_json(sources, **task), expected);
    EXPECT_EQ(written[row.task_id], expected) << row.task_id;
    std::string stored;
    write_task_snapshot_json(sources, **task, stored);
    EXPECT_EQ(stored, expected) << row.task_id;
  }
}

}  // namespace
}  // namespace telvo::provider_host
