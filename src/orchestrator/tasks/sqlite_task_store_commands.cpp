// Command idempotency and cancellation requests: the task store's records of commands, written
// in the same transaction as the task rows and events they belong to.
#include <optional>

#include "core/json_write.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "orchestrator/tasks/sqlite_task_store_rows.hpp"

namespace telvo::orchestrator {

using namespace store_rows;

namespace {

constexpr std::string_view kCancellationCommandKind = "task.requestCancellation";

struct StoredCommand {
  std::string request_fingerprint;
  std::string task_id;
  std::string response_json;
};

StoreResult<std::optional<StoredCommand>> select_command(Connection& db, std::string_view kind,
                                                         std::string_view key) {
  TELVO_TRY(Statement st, db.query("SELECT request_fingerprint, task_id, response_json FROM "
                                   "command_idempotency WHERE command_kind = ?1 AND idempotency_key = ?2",
                                   kind, key));
  TELVO_TRY(Step step, st.step());
  if (step == Step::Done) return std::optional<StoredCommand>();
  StoredCommand row;
  TELVO_TRY(row.request_fingerprint, st.read_text(0));
  TELVO_TRY(row.task_id, st.read_text(1));
  TELVO_TRY(row.response_json, st.read_text(2));
  return std::optional<StoredCommand>(std::move(row));
}

StoreResult<void> insert_command(Connection& db, std::string_view kind, std::string_view key,
                                 std::string_view fingerprint, std::string_view task_id,
                                 std::string_view response_json, std::string_view created_at) {
  TELVO_TRY_VOID(
      db.run("INSERT INTO command_idempotency(command_kind, idempotency_key, "
             "request_fingerprint, task_id, response_json, created_at) VALUES "
             "(?1, ?2, ?3, ?4, ?5, ?6)",
             kind, key, fingerprint, task_id, response_json, created_at));
  return {};
}

json::Value cancellation_payload(std::string_view key, std::optional<std::uint64_t> observed) {
  json::Object payload;
  payload.insert("commandId", json::Value(key));
  if (observed) payload.insert("observedRevision", json::Value(*observed));
  return json::Value(std::move(payload));
}

}  // namespace

StoreResult<CommandAcceptance> SqliteTaskStore::accept_idempotent_command(
    std::string_view command_kind, std::string_view idempotency_key,
    std::string_view request_fingerprint, const NewTaskRow& task, const json::Value& response) {
  if (!journal_healthy()) return unexpected(TaskStoreError::JournalRecoveryRequired{});
  TELVO_TRY(auto locked, impl_->lock());
  Connection& db = locked->db;
  TELVO_TRY(Transaction tx, Transaction::begin(db));
  TELVO_TRY(auto existing, select_command(db, command_kind, idempotency_key));
  if (existing) {
    if (existing->request_fingerprint != request_fingerprint) {
      return unexpected(TaskStoreError::IdempotencyConflict{std::string(command_kind),
                                                            std::string(idempotency_key)});
    }
    TELVO_TRY(json::Value stored, parse_json_column(existing->response_json));
    return CommandAcceptance{CommandAcceptance::Replayed{existing->task_id, std::move(stored)}};
  }
  TELVO_TRY(StoredTask row, insert_task_row(db, task));
  TELVO_TRY(TaskEvent event, insert_task_event_row(db, task.task_id, task.correlation_id,
                                                   task.created_at, 1, TaskEventKind::accepted,
                                                   TaskState::queued, json::Value()));
  TELVO_TRY_VOID(insert_command(db, command_kind, idempotency_key, request_fingerprint,
                                task.task_id, json::to_compact_string(response), task.created_at));
  TELVO_TRY_VOID(tx.commit());
  return CommandAcceptance{CommandAcceptance::Accepted{std::move(row), std::move(event)}};
}

StoreResult<std::vector<IdempotencyKeyRow>> SqliteTaskStore::list_command_idempotency_keys(
    std::string_view command_kind) {
  TELVO_TRY(auto locked, impl_->lock());
  TELVO_TRY(Statement st,
            locked->db.query("SELECT idempotency_key,request_fingerprint,task_id FROM "
                             "command_idempotency WHERE command_kind=?1 ORDER BY idempotency_key",
                             command_kind));
  std::vector<IdempotencyKeyRow> rows;
  for (;;) {
    TELVO_TRY(Step step, st.step());
    if (step == Step::Done) break;
    IdempotencyKeyRow row;
    TELVO_TRY(row.idempotency_key, st.read_text(0));
    TELVO_TRY(row.request_fingerprint, st.read_text(1));
    TELVO_TRY(row.task_id, st.read_text(2));
    rows.push_back(std::move(row));
  }
  return rows;
}

StoreResult<CancellationAcceptance> SqliteTaskStore::request_task_cancellation_command(
    std::string_view idempotency_key, std::string_view request_fingerprint,
    std::string_view task_id, std::optional<std::uint64_t> observed_revision,
    std::string_view request_time) {
  TELVO_TRY(auto locked, impl_->lock());
  Connection& db = locked->db;
  TELVO_TRY(Transaction tx, Transaction::begin(db));
  TELVO_TRY(auto existing, select_command(db, kCancellationCommandKind, idempotency_key));
  if (existing) {
    if (existing->request_fingerprint != request_fingerprint) {
      return unexpected(TaskStoreError::IdempotencyConflict{std::string(kCancellationCommandKind),
                                                            std::string(idempotency_key)});
    }
    auto stored = deserialize_stored_cancellation_result(existing->response_json);
    if (!stored) return unexpected(TaskStoreError(stored.error()));
    return CancellationAcceptance{CancellationAcceptance::Replayed{std::move(stored).value()}};
  }
  TELVO_TRY(auto row, select_task_row(db, task_id));
  if (!row) return unexpected(TaskStoreError::UnknownTask{std::string(task_id)});

  StoredCancellationResult answer{row->task_id, row->revision, row->state,
                                  CancellationOutcome::requested};
  std::optional<TaskEvent> event;
  if (is_terminal_state(row->state)) {
    answer.outcome = CancellationOutcome::already_terminal;
  } else if (row->cancel_requested) {
    answer.outcome = CancellationOutcome::already_requested;
  } else {
    TELVO_TRY(std::int64_t new_revision, revision_to_sql(row->revision + 1));
    TELVO_TRY(std::int64_t current_revision, revision_to_sql(row->revision));
    TELVO_TRY(std::int64_t changed,
              db.run("UPDATE tasks SET cancel_requested = 1, revision = ?1, updated_at "
                     "= ?2 WHERE task_id = ?3 AND revision = ?4 AND cancel_requested = 0",
                     new_revision, request_time, task_id, current_revision));
    if (changed != 1) {
      return unexpected(TaskStoreError::RevisionConflict{std::string(task_id), row->revision});
    }
    TELVO_TRY(TaskEvent appended,
              insert_task_event_row(db, task_id, row->correlation_id, request_time,
                                    row->revision + 1, TaskEventKind::cancellation_requested,
                                    row->state,
                                    cancellation_payload(idempotency_key, observed_revision)));
    answer.revision = row->revision + 1;
    event = std::move(appended);
  }
  TELVO_TRY_VOID(insert_command(db, kCancellationCommandKind, idempotency_key, request_fingerprint,
                                task_id, write_stored_cancellation_result_json(answer),
                                request_time));
  TELVO_TRY_VOID(tx.commit());
  return CancellationAcceptance{CancellationAcceptance::Recorded{std::move(answer), std::move(event)}};
}

}  // namespace telvo::orchestrator
