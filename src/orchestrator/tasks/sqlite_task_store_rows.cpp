// The task store's row reading: the one reader of a tasks row and the conversions of its stored
// values (sqlite_task_store_rows.hpp; the row inserts are in sqlite_task_store_writes.cpp).
#include <limits>

#include "core/app_error.hpp"
#include "core/json_parse.hpp"
#include "orchestrator/tasks/sqlite_task_store_rows.hpp"

namespace telvo::orchestrator::store_rows {

StoreResult<std::int64_t> revision_to_sql(std::uint64_t revision) {
  if (revision > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return unexpected(TaskStoreError::CorruptValue{"revision", std::to_string(revision)});
  }
  return static_cast<std::int64_t>(revision);
}

StoreResult<std::uint64_t> revision_from_sql(std::int64_t value, std::string_view field) {
  if (value < 0) return unexpected(TaskStoreError::CorruptValue{std::string(field), std::to_string(value)});
  return static_cast<std::uint64_t>(value);
}

StoreResult<json::Value> parse_json_column(std::string_view text) {
  auto value = json::parse_json_value_text(text);
  if (!value) return unexpected(TaskStoreError(value.error()));
  return std::move(value).value();
}

StoreResult<void> read_task_row_in_place(const Statement& st, TaskListingRow& row) {
  TELVO_TRY(row.task_id, st.read_text_view(0));
  TELVO_TRY(row.correlation_id, st.read_text_view(1));
  TELVO_TRY(std::string_view state, st.read_text_view(2));
  TELVO_TRY(std::int64_t revision, st.read_int64(3));
  TELVO_TRY(std::int64_t cancel, st.read_int64(4));
  TELVO_TRY(std::optional<std::string_view> error_json, st.read_optional_text_view(5));
  TELVO_TRY(row.result_json, st.read_optional_text_view(6));
  TELVO_TRY(row.created_at, st.read_text_view(7));
  TELVO_TRY(row.updated_at, st.read_text_view(8));

  auto parsed_state = task_state_from_name(state);
  if (!parsed_state) return unexpected(TaskStoreError::CorruptValue{"task state", std::string(state)});
  row.state = *parsed_state;
  TELVO_TRY(row.revision, revision_from_sql(revision, "task revision"));
  row.error.reset();
  if (error_json) {
    auto error = core::deserialize_app_error_v1(*error_json);
    if (!error) return unexpected(TaskStoreError(error.error()));
    row.error = std::move(error).value();
  }
  row.cancel_requested = cancel != 0;
  return {};
}

StoreResult<StoredTask> read_task_row(const Statement& st) {
  TaskListingRow row;
  TELVO_TRY_VOID(read_task_row_in_place(st, row));
  StoredTask task;
  task.task_id = std::string(row.task_id);
  task.correlation_id = std::string(row.correlation_id);
  task.state = row.state;
  task.revision = row.revision;
  task.cancel_requested = row.cancel_requested;
  task.error = std::move(row.error);
  if (row.result_json) {
    TELVO_TRY(json::Value result, parse_json_column(*row.result_json));
    task.result = std::move(result);
  }
  task.created_at = std::string(row.created_at);
  task.updated_at = std::string(row.updated_at);
  return task;
}

StoreResult<std::optional<StoredTask>> select_task_row(Connection& db, std::string_view task_id,
                                                       std::size_t* stored_bytes) {
  static const std::string sql = "SELECT " + std::string(kTaskColumns) + " FROM tasks WHERE task_id = ?1";
  TELVO_TRY(Statement st, db.query(sql, task_id));
  TELVO_TRY(Step step, st.step());
  if (stored_bytes != nullptr) *stored_bytes = 0;
  if (step == Step::Done) return std::optional<StoredTask>();
  TELVO_TRY(StoredTask task, read_task_row(st));
  if (stored_bytes != nullptr) {
    // Every text column, read again in place after the row read them.
    for (int column : {0, 1, 5, 6, 7, 8}) {
      TELVO_TRY(std::optional<std::string_view> text, st.read_optional_text_view(column));
      if (text) *stored_bytes += text->size();
    }
  }
  return std::optional<StoredTask>(std::move(task));
}

}  // namespace telvo::orchestrator::store_rows
