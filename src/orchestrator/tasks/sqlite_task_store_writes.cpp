// The writes of tasks and their journal: creation with the accepted event, updates one at a time
// or in batches, and groups of progress events, each in one transaction.
#include "core/app_error.hpp"
#include "core/json_write.hpp"
#include "core/overloaded.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "orchestrator/tasks/sqlite_task_store_rows.hpp"

namespace telvo::orchestrator {

using namespace store_rows;

namespace {

// The event payload and stored columns of an update, checked against the row.
struct PreparedUpdate {
  PreparedUpdate(TaskState s, TaskEventKind k, json::Value p)
      : new_state(s), kind(k), payload(std::move(p)) {}
  TaskState new_state;
  TaskEventKind kind;
  json::Value payload;
  bool sets_cancel = false;
  std::optional<std::string> error_json;
  std::optional<std::string> result_json;
};

StoreResult<PreparedUpdate> prepare_update(const StoredTask& row, TaskUpdate update) {
  return std::visit(
      core::Overloaded{
          [&](TaskUpdate::StateChanged& u) -> StoreResult<PreparedUpdate> {
            if (!is_active_state(u.state) || !is_task_transition_allowed(row.state, u.state)) {
              return unexpected(TaskStoreError::InvalidTransition{row.task_id, row.state, u.state});
            }
            return PreparedUpdate{u.state, TaskEventKind::state_changed, std::move(u.payload)};
          },
          [&](TaskUpdate::Progress& u) -> StoreResult<PreparedUpdate> {
            return PreparedUpdate{row.state, TaskEventKind::progressed, std::move(u.payload)};
          },
          [&](TaskUpdate::CancellationRequested& u) -> StoreResult<PreparedUpdate> {
            PreparedUpdate p{row.state, TaskEventKind::cancellation_requested, std::move(u.payload)};
            p.sets_cancel = true;
            return p;
          },
          [&](TaskUpdate::Completed& u) -> StoreResult<PreparedUpdate> {
            if (!is_terminal_state(u.state)) {
              return unexpected(TaskStoreError::CorruptValue{"completion state",
                                                             std::string(task_state_name(u.state))});
            }
            if (!is_task_transition_allowed(row.state, u.state)) {
              return unexpected(TaskStoreError::InvalidTransition{row.task_id, row.state, u.state});
            }
            PreparedUpdate p{u.state, TaskEventKind::completed, json::Value()};
            if (u.result) p.result_json = json::to_compact_string(*u.result);
            if (u.error) {
              p.error_json = core::write_app_error_v1_json(*u.error);
              p.payload = core::serialize_app_error_v1(*u.error);
            } else if (u.result) {
              p.payload = std::move(*u.result);
            }
            return p;
          },
      },
      update.value);
}

}  // namespace

namespace store_rows {

StoreResult<StoredTask> insert_task_row(Connection& db, const NewTaskRow& row) {
  TELVO_TRY_VOID(
      db.run("INSERT INTO tasks( task_id, correlation_id, state, revision, "
             "cancel_requested, created_at, updated_at ) VALUES (?1, ?2, "
             "'queued', 1, 0, ?3, ?3)",
             row.task_id, row.correlation_id, row.created_at));
  StoredTask task;
  task.task_id = row.task_id;
  task.correlation_id = row.correlation_id;
  task.state = TaskState::queued;
  task.revision = 1;
  task.created_at = row.created_at;
  task.updated_at = row.created_at;
  return task;
}

StoreResult<void> insert_task_event_text(Connection& db, std::string_view task_id,
                                         std::string_view correlation_id,
                                         std::string_view occurred_at, std::uint64_t revision,
                                         TaskEventKind kind, TaskState state,
                                         std::string_view payload_json) {
  TELVO_TRY(std::int64_t sql_revision, revision_to_sql(revision));
  TELVO_TRY_VOID(
      db.run("INSERT INTO task_events( task_id, revision, kind, state, "
             "occurred_at, correlation_id, payload_json ) VALUES (?1, ?2, ?3, "
             "?4, ?5, ?6, ?7)",
             task_id, sql_revision, task_event_kind_stored_name(kind), task_state_name(state), occurred_at,
             correlation_id, payload_json));
  return {};
}

StoreResult<TaskEvent> insert_task_event_row(Connection& db, std::string_view task_id,
                                             std::string_view correlation_id,
                                             std::string_view occurred_at, std::uint64_t revision,
                                             TaskEventKind kind, TaskState state,
                                             json::Value payload) {
  TELVO_TRY_VOID(insert_task_event_text(db, task_id, correlation_id, occurred_at, revision, kind,
                                        state, json::to_compact_string(payload)));
  return TaskEvent{std::string(task_id), std::string(occurred_at), std::string(correlation_id),
                   std::move(payload),   revision,                 kind,
                   state};
}

}  // namespace store_rows

StoreResult<AcceptedTask> SqliteTaskStore::insert_task_with_accepted_event(const NewTaskRow& row) {
  if (!journal_healthy()) return unexpected(TaskStoreError::JournalRecoveryRequired{});
  TELVO_TRY(auto locked, impl_->lock());
  Connection& db = locked->db;
  TELVO_TRY(Transaction tx, Transaction::begin(db));
  TELVO_TRY(StoredTask task, insert_task_row(db, row));
  TELVO_TRY(TaskEvent event, insert_task_event_row(db, row.task_id, row.correlation_id,
                                                   row.created_at, 1, TaskEventKind::accepted,
                                                   TaskState::queued, json::Value()));
  TELVO_TRY_VOID(tx.commit());
  return AcceptedTask{std::move(task), std::move(event)};
}

namespace {

// Why a change found the row other than expected: the error to return, or no event for a
// cancellation request that has nothing left to do.
StoreResult<std::optional<TaskEvent>> judge_moved_row(Connection& db, std::string_view task_id,
                                                      std::uint64_t expected_revision,
                                                      bool is_cancel) {
  TELVO_TRY(auto row, select_task_row(db, task_id));
  if (!row) return unexpected(TaskStoreError::UnknownTask{std::string(task_id)});
  if (is_cancel && (row->cancel_requested || is_terminal_state(row->state))) {
    return std::optional<TaskEvent>();
  }
  if (row->revision == expected_revision && is_terminal_state(row->state)) {
    return unexpected(TaskStoreError::TerminalTask{std::string(task_id)});
  }
  return unexpected(TaskStoreError::RevisionConflict{std::string(task_id), expected_revision});
}

// The row a change starts from: the caller's knowledge of it, or the row read back.
StoreResult<std::optional<StoredTask>> base_row(Connection& db, std::string_view task_id,
                                                std::uint64_t expected_revision,
                                                const KnownTaskRow* known) {
  if (known == nullptr) return select_task_row(db, task_id);
  StoredTask row;
  row.task_id = std::string(task_id);
  row.correlation_id = std::string(known->correlation_id);
  row.state = known->state;
  row.revision = expected_revision;
  row.cancel_requested = known->cancel_requested;
  return std::optional<StoredTask>(std::move(row));
}

// Moves the row from `old_revision` to `new_revision`; with a known row, only while it still
// has the known state and cancellation flag. False when no row matched.
StoreResult<bool> update_task_row(Connection& db, std::string_view task_id, std::uint64_t old_revision,
                                  std::uint64_t new_revision, std::string_view occurred_at,
                                  TaskState new_state, bool sets_cancel,
                                  const std::optional<std::string>& error_json,
                                  const std::optional<std::string>& result_json,
                                  const KnownTaskRow* known) {
  TELVO_TRY(std::int64_t new_sql, revision_to_sql(new_revision));
  TELVO_TRY(std::int64_t old_sql, revision_to_sql(old_revision));
  const std::optional<std::int64_t> cancel_value =
      sets_cancel ? std::optional<std::int64_t>(1) : std::nullopt;
  std::optional<std::string_view> known_state;
  std::optional<std::int64_t> known_cancel;
  if (known != nullptr) {
    known_state = task_state_name(known->state);
    known_cancel = known->cancel_requested ? 1 : 0;
  }
  TELVO_TRY(std::int64_t changed,
            db.run("UPDATE tasks SET state = ?1, revision = ?2, cancel_requested = "
                   "COALESCE(?3, cancel_requested), error_json = COALESCE(?4, "
                   "error_json), result_json = COALESCE(?5, result_json), updated_at = "
                   "?6 WHERE task_id = ?7 AND revision = ?8 AND (?9 IS NULL OR state = "
                   "?9) AND (?10 IS NULL OR cancel_requested = ?10)",
                   task_state_name(new_state), new_sql, cancel_value, error_json, result_json, occurred_at,
                   task_id, old_sql, known_state, known_cancel));
  return changed == 1;
}

// One change inside the caller's transaction; on failure the caller rolls back what it wrote.
StoreResult<std::optional<TaskEvent>> apply_task_update(Connection& db, std::string_view task_id,
                                                        std::uint64_t expected_revision,
                                                        std::string_view occurred_at,
                                                        TaskUpdate update, const KnownTaskRow* known) {
  const bool is_cancel = std::holds_alternative<TaskUpdate::CancellationRequested>(update.value);
  // A known row that already ended or carries the flag is judged on what is stored.
  if (known != nullptr && (is_terminal_state(known->state) || (is_cancel && known->cancel_requested))) {
    known = nullptr;
  }
  TELVO_TRY(auto row, base_row(db, task_id, expected_revision, known));
  if (!row) return unexpected(TaskStoreError::UnknownTask{std::string(task_id)});
  if (is_cancel && (row->cancel_requested || is_terminal_state(row->state))) {
    return std::optional<TaskEvent>();  // the transaction rolls back on the way out
  }
  if (row->revision != expected_revision) {
    return unexpected(TaskStoreError::RevisionConflict{std::string(task_id), expected_revision});
  }
  if (is_terminal_state(row->state)) return unexpected(TaskStoreError::TerminalTask{std::string(task_id)});
  TELVO_TRY(PreparedUpdate change, prepare_update(*row, std::move(update)));
  TELVO_TRY(bool moved, update_task_row(db, task_id, expected_revision, expected_revision + 1,
                                        occurred_at, change.new_state, change.sets_cancel,
                                        change.error_json, change.result_json, known));
  if (!moved) {
    if (known == nullptr) {
      return unexpected(TaskStoreError::RevisionConflict{std::string(task_id), expected_revision});
    }
    return judge_moved_row(db, task_id, expected_revision, is_cancel);
  }
  TELVO_TRY(TaskEvent event, insert_task_event_row(db, task_id, row->correlation_id, occurred_at,
                                                   expected_revision + 1, change.kind,
                                                   change.new_state, std::move(change.payload)));
  return std::optional<TaskEvent>(std::move(event));
}

}  // namespace

StoreResult<std::optional<TaskEvent>> SqliteTaskStore::commit_task_update(
    std::string_view task_id, std::uint64_t expected_revision, std::string_view occurred_at,
    TaskUpdate update, const KnownTaskRow* known) {
  TELVO_TRY(auto locked, impl_->lock());
  Connection& db = locked->db;
  TELVO_TRY(Transaction tx, Transaction::begin(db));
  TELVO_TRY(auto event, apply_task_update(db, task_id, expected_revision, occurred_at,
                                          std::move(update), known));
  if (!event) return event;  // nothing written; rolled back on the way out
  TELVO_TRY_VOID(tx.commit());
  return event;
}

StoreResult<std::vector<StoreResult<std::optional<TaskEvent>>>> SqliteTaskStore::commit_task_updates(
    std::string_view occurred_at, std::vector<TaskChange> changes) {
  std::vector<StoreResult<std::optional<TaskEvent>>> outcomes;
  if (changes.empty()) return outcomes;
  outcomes.reserve(changes.size());
  TELVO_TRY(auto locked, impl_->lock());
  Connection& db = locked->db;
  TELVO_TRY(Transaction tx, Transaction::begin(db));
  for (TaskChange& change : changes) {
    TELVO_TRY_VOID(db.run("SAVEPOINT task_change"));
    const std::string_view at = change.occurred_at.empty() ? occurred_at : change.occurred_at;
    auto applied = apply_task_update(db, change.task_id, change.expected_revision, at,
                                     std::move(change.update), change.known ? &*change.known : nullptr);
    if (!applied) TELVO_TRY_VOID(db.run("ROLLBACK TO task_change"));
    TELVO_TRY_VOID(db.run("RELEASE task_change"));
    outcomes.push_back(std::move(applied));
  }
  TELVO_TRY_VOID(tx.commit());
  return outcomes;
}

StoreResult<std::uint64_t> SqliteTaskStore::commit_task_progress_group(
    std::string_view task_id, std::uint64_t expected_revision, std::string_view occurred_at,
    const std::vector<json::Value>& payloads, const KnownTaskRow* known) {
  if (payloads.empty()) return expected_revision;
  TELVO_TRY(auto locked, impl_->lock());
  Connection& db = locked->db;
  TELVO_TRY(Transaction tx, Transaction::begin(db));
  if (known != nullptr && is_terminal_state(known->state)) known = nullptr;
  TELVO_TRY(auto row, base_row(db, task_id, expected_revision, known));
  if (!row) return unexpected(TaskStoreError::UnknownTask{std::string(task_id)});
  if (row->revision != expected_revision) {
    return unexpected(TaskStoreError::RevisionConflict{std::string(task_id), expected_revision});
  }
  if (is_terminal_state(row->state)) return unexpected(TaskStoreError::TerminalTask{std::string(task_id)});
  const std::uint64_t last = expected_revision + payloads.size();
  if (last < expected_revision) {
    return unexpected(TaskStoreError::CorruptValue{"revision", std::to_string(expected_revision)});
  }
  TELVO_TRY(bool moved, update_task_row(db, task_id, expected_revision, last, occurred_at,
                                        row->state, false, std::nullopt, std::nullopt, known));
  if (!moved) {
    if (known != nullptr) {
      auto judged = judge_moved_row(db, task_id, expected_revision, false);
      if (!judged) return unexpected(std::move(judged).error());
    }
    return unexpected(TaskStoreError::RevisionConflict{std::string(task_id), expected_revision});
  }
  std::uint64_t revision = expected_revision;
  for (const json::Value& payload : payloads) {
    TELVO_TRY_VOID(insert_task_event_text(db, task_id, row->correlation_id, occurred_at, ++revision,
                                          TaskEventKind::progressed, row->state,
                                          json::to_compact_string(payload)));
  }
  TELVO_TRY_VOID(tx.commit());
  return last;
}

}  // namespace telvo::orchestrator
