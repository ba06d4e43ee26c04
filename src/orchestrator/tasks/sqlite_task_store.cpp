// Opening and migration, the error type, and the operations on tasks and task events.
#include "orchestrator/tasks/sqlite_task_store.hpp"

#include <chrono>
#include <limits>

#include "core/app_error.hpp"
#include "core/ascii.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/json_compact_text.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/line_text.hpp"
#include "core/sqlite_file.hpp"
#include "core/utf16.hpp"
#include "orchestrator/tasks/sqlite_task_store_rows.hpp"

namespace telvo::orchestrator {

using core::Connection;
using core::Statement;
using core::Step;
using core::Transaction;

namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

constexpr int kCurrentSchemaLevel = 2;

// First migration step: every table but production_domain_records.
constexpr std::string_view kSchemaStep1 = R"sql(
CREATE TABLE telvo_metadata (
  key TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL
) STRICT;
INSERT INTO telvo_metadata(key, value) VALUES ('format_version', '0.1');
CREATE TABLE tasks (
  task_id TEXT PRIMARY KEY NOT NULL,
  correlation_id TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('queued', 'preparing', 'running', 'waiting_for_input',
    'paused', 'succeeded', 'succeeded_with_warnings', 'failed', 'cancelled')),
  revision INTEGER NOT NULL CHECK (revision >= 1),
  cancel_requested INTEGER NOT NULL DEFAULT 0 CHECK (cancel_requested IN (0, 1)),
  error_json TEXT,
  result_json TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
) STRICT;
CREATE TABLE task_events (
  event_id INTEGER PRIMARY KEY,
  task_id TEXT NOT NULL REFERENCES tasks(task_id) ON DELETE CASCADE,
  revision INTEGER NOT NULL CHECK (revision >= 1),
  kind TEXT NOT NULL CHECK (kind IN ('accepted', 'state_changed', 'progress', 'cancel_requested',
    'completed')),
  state TEXT NOT NULL,
  occurred_at TEXT NOT NULL,
  correlation_id TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  UNIQUE(task_id, revision)
) STRICT;
CREATE INDEX task_events_after_revision ON task_events(task_id, revision);
CREATE TABLE command_idempotency (
  command_kind TEXT NOT NULL,
  idempotency_key TEXT NOT NULL,
  request_fingerprint TEXT NOT NULL,
  task_id TEXT NOT NULL REFERENCES tasks(task_id),
  response_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY(command_kind, idempotency_key)
) STRICT;
CREATE TABLE project_lease_generations (
  project_identity TEXT PRIMARY KEY NOT NULL,
  generation INTEGER NOT NULL CHECK (generation >= 1)
) STRICT;
CREATE TABLE project_mutation_leases (
  project_identity TEXT PRIMARY KEY NOT NULL
    REFERENCES project_lease_generations(project_identity),
  generation INTEGER NOT NULL CHECK (generation >= 1),
  owner_instance_id TEXT NOT NULL,
  task_id TEXT NOT NULL REFERENCES tasks(task_id),
  acquired_at TEXT NOT NULL,
  heartbeat_at TEXT NOT NULL,
  recovery_required INTEGER NOT NULL DEFAULT 0 CHECK (recovery_required IN (0, 1)),
  recovery_marked_at TEXT,
  inspection_id TEXT
) STRICT;
)sql";

// Second migration step.
constexpr std::string_view kSchemaStep2 = R"sql(
-- Production domain identities (inspectionId / planId) are stable document identities that
-- survive retries and recoveries; task ids remain attempt-scoped run handles. This registry binds
-- each domain identity to its document and to the run context handed over once at the start of
-- an inspection.
CREATE TABLE production_domain_records (
  domain_id TEXT PRIMARY KEY NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('inspection', 'plan')),
  task_id TEXT NOT NULL REFERENCES tasks(task_id),
  document_json TEXT NOT NULL,
  binding_json TEXT NOT NULL,
  created_at TEXT NOT NULL
) STRICT;
CREATE INDEX idx_domain_records_task ON production_domain_records(task_id);
)sql";

StoreResult<void> run_migration_step(Connection& db, std::string_view batch, int level) {
  TELVO_TRY(Transaction tx, Transaction::begin(db));
  TELVO_TRY_VOID(db.exec(batch));
  TELVO_TRY_VOID(db.set_user_version(level));
  TELVO_TRY_VOID(tx.commit());
  return {};
}

StoreResult<std::optional<std::string>> read_format_version(Connection& db) {
  TELVO_TRY(Statement st, db.prepare("SELECT value FROM telvo_metadata WHERE key = 'format_version'"));
  TELVO_TRY(Step step, st.step());
  if (step == Step::Done) return std::optional<std::string>();
  TELVO_TRY(std::string value, st.read_text(0));
  return std::optional<std::string>(std::move(value));
}

StoreResult<void> check_format_version(Connection& db) {
  TELVO_TRY(auto format, read_format_version(db));
  if (!format) return unexpected(TaskStoreError::UnsupportedFormat{"missing"});
  if (*format != "0.1") return unexpected(TaskStoreError::UnsupportedFormat{*format});
  return {};
}

// Switches to the write-ahead log, which rewrites the file header: only for a file that is ours.
StoreResult<void> use_write_ahead_log(Connection& db) {
  TELVO_TRY(auto mode, db.pragma("journal_mode"));
  const bool is_wal = mode && core::ascii_iequals(*mode, "wal");
  if (!is_wal) TELVO_TRY_VOID(db.set_pragma("journal_mode", "WAL"));
  return {};
}

// A file with bytes that do not begin with SQLite's header is no database. SQLite itself refuses
// most of them, but takes a one-byte file for an empty one (its Unix layer reports such a file as
// empty), which the migration would then replace with a new task database.
StoreResult<void> check_database_header(const std::filesystem::path& path) {
  constexpr std::string_view kHeader{"SQLite format 3\0", 16};
  auto file = core::open_regular_file(path);
  if (!file) return unexpected(TaskStoreError::Database{file.error().to_string()});
  auto start = core::read_up_to(*file, kHeader.size());
  if (!start) return unexpected(TaskStoreError::Database{start.error().to_string()});
  if (start->empty() || *start == kHeader) return {};
  return unexpected(TaskStoreError::Database{"file is not a database", core::sqlite_code::NotADb});
}

// A file is changed only once it is known to be ours: a new, empty file (level 0, no schema
// object), or one whose format row says so. Another program's SQLite file (level 0 with tables
// of its own) or one of a later level is refused before any write, and closing the connection
// then leaves no -wal or -shm file behind.
StoreResult<void> migrate_task_database(Connection& db, const std::filesystem::path& path) {
  TELVO_TRY_VOID(db.set_busy_timeout(std::chrono::seconds(5)));
  TELVO_TRY_VOID(db.set_pragma("foreign_keys", "ON"));
  TELVO_TRY_VOID(db.set_pragma("synchronous", "FULL"));
  TELVO_TRY(std::int64_t level, db.user_version());
  // A negative level is no level this system writes; it is refused like a later one.
  if (level > kCurrentSchemaLevel || level < 0) {
    return unexpected(TaskStoreError::UnsupportedFormat{"migration-" + std::to_string(level)});
  }
  if (level == 0) {
    TELVO_TRY(std::int64_t objects, db.schema_object_count());
    if (objects > 0) {
      return unexpected(TaskStoreError::UnsupportedFormat{
          "of " + core::path_utf8_lossy(path) + ": another program's SQLite database (user_version 0 with " +
          std::to_string(objects) + " schema objects); left untouched"});
    }
  } else {
    TELVO_TRY_VOID(check_format_version(db));
  }
  TELVO_TRY_VOID(use_write_ahead_log(db));
  if (level == 0) TELVO_TRY_VOID(run_migration_step(db, kSchemaStep1, 1));
  if (level < 2) TELVO_TRY_VOID(run_migration_step(db, kSchemaStep2, 2));
  TELVO_TRY_VOID(check_format_version(db));
  // Start-up reads only the open tasks: a partial index keeps that read as small as the open
  // work, however long the history.
  TELVO_TRY_VOID(db.exec(
      "CREATE INDEX IF NOT EXISTS tasks_open ON tasks(state) WHERE state IN ('queued', 'preparing', 'running', "
      "'waiting_for_input', 'paused')"));
  // Listings come in creation order: read along an index, never sorted into temporary files.
  TELVO_TRY_VOID(db.exec("CREATE INDEX IF NOT EXISTS tasks_listing_order ON tasks(created_at, task_id)"));
  return {};
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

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
      Overloaded{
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

// The id of a row that does not read back, as SQLite gives it: the text (a TEXT column keeps no
// number), the bytes of a blob, or nothing.
std::string unreadable_row_id(const Statement& st) {
  if (auto text = st.read_text(0)) return std::move(text).value();
  if (auto bytes = st.read_blob(0)) return std::string(bytes->begin(), bytes->end());
  return {};
}

void report_unreadable_row(StoreState& state, const std::string& task_id,
                           const TaskStoreError& error) {
  if (!state.reported_rows.insert(task_id).second) return;
  core::report(state.diagnostics, core::fill_line(kUnreadableTaskRow, {task_id, error.to_string()}));
}

}  // namespace

// ---- TaskStoreError ----

TaskStoreError::TaskStoreError(const core::SqliteError& error) : value(Database{error.message, error.code}) {}
TaskStoreError::TaskStoreError(const json::ReadError& error) : value(Json{error.to_string()}) {}
TaskStoreError::TaskStoreError(const core::PoisonError& error)
    : value(InvariantBreak{error.message()}) {}

std::string TaskStoreError::to_string() const {
  return std::visit(
      Overloaded{
          [](const Database& e) { return "SQLite task store failed: " + e.message; },
          [](const Json& e) { return "SQLite task JSON failed: " + e.message; },
          [](const UnsupportedFormat& e) { return "unsupported SQLite task format " + e.format; },
          [](const RevisionConflict& e) {
            return "task " + e.task_id + " no longer has expected revision " +
                   std::to_string(e.expected);
          },
          [](const UnknownTask& e) { return "unknown task " + e.task_id; },
          [](const TerminalTask& e) { return "task " + e.task_id + " is terminal"; },
          [](const InvalidTransition& e) {
            return "task " + e.task_id + " cannot transition from " +
                   std::string(task_state_name(e.from)) + " to " +
                   std::string(task_state_name(e.to));
          },
          [](const IdempotencyConflict& e) {
            return "idempotency key " + e.idempotency_key + " was reused for a different " +
                   e.command_kind + " request";
          },
          [](const LeaseHeld& e) {
            return "project " + e.project_identity + " is held by " + e.owner_instance_id +
                   " at generation " + std::to_string(e.generation) +
                   " (recovery required: " + bool_text(e.recovery_required) + ")";
          },
          [](const LeaseFenceMismatch& e) {
            return "project " + e.project_identity + " no longer has lease generation " +
                   std::to_string(e.expected_generation);
          },
          [](const LeaseInspectionRequired& e) {
            return "project " + e.project_identity +
                   " requires inspection before lease release or takeover";
          },
          [](const CorruptValue& e) { return "invalid persisted " + e.field + ": " + e.value; },
          [](const InvariantBreak& e) { return e.message; },
      },
      value);
}

// ---- Opening ----

StoreResult<core::Guarded<StoreState>::Locked> SqliteTaskStore::Impl::lock() {
  TELVO_TRY(auto locked, state.lock());
  return locked;
}

SqliteTaskStore::SqliteTaskStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SqliteTaskStore::~SqliteTaskStore() = default;

const std::filesystem::path& SqliteTaskStore::path() const { return impl_->path; }

void SqliteTaskStore::set_diagnostics(core::DiagnosticSink sink) {
  // A poisoned connection reports nothing any more, so the sink has nowhere to go.
  if (auto locked = impl_->state.lock(); locked.has_value()) (*locked)->diagnostics = std::move(sink);
}

StoreResult<std::shared_ptr<SqliteTaskStore>> open_task_store(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    auto made = core::ensure_directories(path.parent_path());
    if (!made) return unexpected(TaskStoreError::Database{made.error().to_string()});
  }
  // SQLite opens the file by name and would wait for ever on a FIFO.
  auto regular = core::regular_file_exists(path);
  if (!regular) return unexpected(TaskStoreError::Database{regular.error().to_string()});
  if (*regular) TELVO_TRY_VOID(check_database_header(path));
  core::OpenFlags flags;
  flags.uri = true;
  TELVO_TRY(Connection db, core::open_sqlite_file(path, flags));
  TELVO_TRY_VOID(migrate_task_database(db, path));
  TELVO_TRY(bool write_ahead_log, core::uses_write_ahead_log(db));
  return std::make_shared<SqliteTaskStore>(
      std::make_unique<SqliteTaskStore::Impl>(path, std::move(db), flags, write_ahead_log));
}

// ---- Row pieces ----

namespace store_rows {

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

StoreResult<StoredTask> read_task_row(const Statement& st) {
  StoredTask task;
  TELVO_TRY(task.task_id, st.read_text(0));
  TELVO_TRY(task.correlation_id, st.read_text(1));
  TELVO_TRY(std::string state, st.read_text(2));
  TELVO_TRY(std::int64_t revision, st.read_int64(3));
  TELVO_TRY(std::int64_t cancel, st.read_int64(4));
  TELVO_TRY(auto error_json, st.read_optional_text(5));
  TELVO_TRY(auto result_json, st.read_optional_text(6));
  TELVO_TRY(task.created_at, st.read_text(7));
  TELVO_TRY(task.updated_at, st.read_text(8));

  auto parsed_state = task_state_from_name(state);
  if (!parsed_state) return unexpected(TaskStoreError::CorruptValue{"task state", state});
  task.state = *parsed_state;
  TELVO_TRY(task.revision, revision_from_sql(revision, "task revision"));
  if (error_json) {
    auto error = core::deserialize_app_error_v1(*error_json);
    if (!error) return unexpected(TaskStoreError(error.error()));
    task.error = std::move(error).value();
  }
  if (result_json) {
    TELVO_TRY(json::Value result, parse_json_column(*result_json));
    task.result = std::move(result);
  }
  task.cancel_requested = cancel != 0;
  return task;
}

StoreResult<std::optional<StoredTask>> select_task_row(Connection& db, std::string_view task_id) {
  static const std::string sql = "SELECT " + std::string(kTaskColumns) + " FROM tasks WHERE task_id = ?1";
  TELVO_TRY(Statement st, db.query(sql, task_id));
  TELVO_TRY(Step step, st.step());
  if (step == Step::Done) return std::optional<StoredTask>();
  TELVO_TRY(StoredTask task, read_task_row(st));
  return std::optional<StoredTask>(std::move(task));
}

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

// ---- Tasks and events ----

using namespace store_rows;

StoreResult<AcceptedTask> SqliteTaskStore::insert_task_with_accepted_event(const NewTaskRow& row) {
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

StoreResult<std::optional<StoredTask>> SqliteTaskStore::load_task(std::string_view task_id) {
  TELVO_TRY(auto locked, impl_->lock());
  return select_task_row(locked->db, task_id);
}

namespace {

StoreResult<std::size_t> count_task_rows(Connection& db) {
  TELVO_TRY(Statement count, db.query("SELECT COUNT(*) FROM tasks"));
  TELVO_TRY(Step step, count.step());
  if (step != Step::Row) return std::size_t{0};
  TELVO_TRY(std::int64_t n, count.read_int64(0));
  return n > 0 ? static_cast<std::size_t>(n) : std::size_t{0};
}

// The readable rows a statement selecting kTaskColumns gives; the others go to `unreadable`.
template <typename Unreadable>
StoreResult<void> visit_selected_task_rows(Statement& st, const std::function<void(StoredTask&&)>& visit,
                                           Unreadable unreadable) {
  for (;;) {
    TELVO_TRY(Step step, st.step());
    if (step == Step::Done) break;
    auto task = read_task_row(st);
    if (task) {
      visit(std::move(task).value());
    } else {
      unreadable(unreadable_row_id(st), task.error());
    }
  }
  return {};
}

constexpr std::string_view kListingOrder = " FROM tasks ORDER BY created_at, task_id";

// Every readable row of `db` by created_at then task_id; the others go to `unreadable`.
template <typename Unreadable>
StoreResult<void> visit_task_rows(Connection& db, const std::function<void(StoredTask&&)>& visit,
                                  Unreadable unreadable) {
  static const std::string sql = "SELECT " + std::string(kTaskColumns) + std::string(kListingOrder);
  TELVO_TRY(Statement st, db.query(sql));
  return visit_selected_task_rows(st, visit, unreadable);
}

// The same on the locked connection, reporting the rows left out.
StoreResult<void> visit_task_rows(StoreState& state, const std::function<void(StoredTask&&)>& visit) {
  return visit_task_rows(state.db, visit, [&state](const std::string& task_id, const TaskStoreError& error) {
    report_unreadable_row(state, task_id, error);
  });
}

// The current row of a statement selecting kTaskColumns into `row`, with the checks and the
// failures of read_task_row in the same order. A result already in compact form is handed over
// in place; another is read and written compact into `rewritten`.
StoreResult<void> read_task_listing_row(const Statement& st, TaskListingRow& row, std::string& rewritten) {
  TELVO_TRY(row.task_id, st.read_text_view(0));
  TELVO_TRY(row.correlation_id, st.read_text_view(1));
  TELVO_TRY(std::string_view state, st.read_text_view(2));
  TELVO_TRY(std::int64_t revision, st.read_int64(3));
  TELVO_TRY(std::int64_t cancel, st.read_int64(4));
  TELVO_TRY(std::optional<std::string_view> error_json, st.read_optional_text_view(5));
  TELVO_TRY(std::optional<std::string_view> result_json, st.read_optional_text_view(6));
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
  row.result_json.reset();
  if (result_json) {
    if (json::is_compact_json_text(*result_json)) {
      row.result_json = *result_json;
    } else {
      TELVO_TRY(json::Value result, parse_json_column(*result_json));
      rewritten.clear();
      json::write_json_value(result, rewritten);
      row.result_json = std::string_view(rewritten);
    }
  }
  row.cancel_requested = cancel != 0;
  return {};
}

// Every readable row of `db` by created_at then task_id, read in place; the others go to
// `unreadable`.
template <typename Unreadable>
StoreResult<void> visit_task_listing_rows(Connection& db, const std::function<void(const TaskListingRow&)>& visit,
                                          Unreadable unreadable) {
  static const std::string sql = "SELECT " + std::string(kTaskColumns) + std::string(kListingOrder);
  TELVO_TRY(Statement st, db.query(sql));
  TaskListingRow row;
  std::string rewritten;
  for (;;) {
    TELVO_TRY(Step step, st.step());
    if (step == Step::Done) break;
    if (auto read = read_task_listing_row(st, row, rewritten)) {
      visit(row);
    } else {
      unreadable(unreadable_row_id(st), read.error());
    }
  }
  return {};
}

// The least text above every text that begins with `prefix`; none when no text is (a prefix of
// 0xFF bytes alone, or none at all).
std::optional<std::string> prefix_upper_bound(std::string_view prefix) {
  std::string bound(prefix);
  while (!bound.empty() && static_cast<unsigned char>(bound.back()) == 0xFF) bound.pop_back();
  if (bound.empty()) return std::nullopt;
  bound.back() = static_cast<char>(static_cast<unsigned char>(bound.back()) + 1);
  return bound;
}

StoreResult<std::uint64_t> max_task_event_id(Connection& db) {
  TELVO_TRY(Statement st, db.query("SELECT COALESCE(MAX(event_id), 0) FROM task_events"));
  TELVO_TRY(Step step, st.step());
  if (step == Step::Done) return std::uint64_t{0};
  TELVO_TRY(std::int64_t max_id, st.read_int64(0));
  return revision_from_sql(max_id, "application revision");
}

}  // namespace

StoreResult<std::vector<StoredTask>> SqliteTaskStore::list_all_tasks() {
  TELVO_TRY(auto locked, impl_->lock());
  std::vector<StoredTask> tasks;
  // Room made once: a long history is not moved task by task as the list grows, nor held twice.
  TELVO_TRY(std::size_t rows, count_task_rows(locked->db));
  tasks.reserve(rows);
  TELVO_TRY_VOID(visit_task_rows(*locked, [&tasks](StoredTask&& task) { tasks.push_back(std::move(task)); }));
  return tasks;
}

StoreResult<std::vector<StoredTask>> SqliteTaskStore::list_tasks_with_id_prefix(std::string_view prefix) {
  // A range of the task id's own index, so that the read follows the matching rows alone.
  static const std::string bounded = "SELECT " + std::string(kTaskColumns) +
                                     " FROM tasks WHERE task_id >= ?1 AND task_id < ?2 ORDER BY created_at, task_id";
  static const std::string open_ended =
      "SELECT " + std::string(kTaskColumns) + " FROM tasks WHERE task_id >= ?1 ORDER BY created_at, task_id";
  TELVO_TRY(auto locked, impl_->lock());
  const std::optional<std::string> upper = prefix_upper_bound(prefix);
  auto st = upper ? locked->db.query(bounded, prefix, std::string_view(*upper)) : locked->db.query(open_ended, prefix);
  if (!st) return unexpected(TaskStoreError(st.error()));
  std::vector<StoredTask> tasks;
  StoreState& state = *locked;
  TELVO_TRY_VOID(visit_selected_task_rows(
      *st, [&tasks](StoredTask&& task) { tasks.push_back(std::move(task)); },
      [&state](const std::string& task_id, const TaskStoreError& error) { report_unreadable_row(state, task_id, error); }));
  return tasks;
}

StoreResult<void> SqliteTaskStore::visit_task_listing(const std::function<void(const TaskListingStart&)>& start,
                                                      const std::function<void(const TaskListingRow&)>& visit) {
  // A poisoned store ends every operation, this one included.
  if (impl_->state.is_poisoned()) return unexpected(TaskStoreError(core::PoisonError{impl_->state.name()}));
  TELVO_TRY(std::optional<core::ReadSnapshot> snapshot, impl_->readers.begin_snapshot());
  if (!snapshot) {
    TELVO_TRY(auto locked, impl_->lock());
    TaskListingStart listing;
    TELVO_TRY(listing.revision, max_task_event_id(locked->db));
    TELVO_TRY(listing.rows, count_task_rows(locked->db));
    start(listing);
    StoreState& state = *locked;
    return visit_task_listing_rows(state.db, visit, [&state](const std::string& task_id, const TaskStoreError& error) {
      report_unreadable_row(state, task_id, error);
    });
  }
  // One read transaction: the revision, the count and the rows are of the same moment, and the
  // store stays free for every other operation while the rows are handed over.
  Connection& db = snapshot->db();
  TaskListingStart listing;
  TELVO_TRY(listing.revision, max_task_event_id(db));
  TELVO_TRY(listing.rows, count_task_rows(db));
  start(listing);
  return visit_task_listing_rows(db, visit, [this](const std::string& task_id, const TaskStoreError& error) {
    if (auto locked = impl_->lock()) report_unreadable_row(**locked, task_id, error);
  });
}

namespace {

constexpr std::string_view kTaskHeadColumns =
    "SELECT task_id, correlation_id, state, revision, cancel_requested, created_at, error_json, "
    "result_json IS NULL OR json_valid(result_json) FROM tasks ";

// One row of kTaskHeadColumns. The result is only checked to be JSON (by SQLite, without
// building it); an error record is read, as few tasks carry one.
StoreResult<TaskHead> read_task_head(Statement& st) {
  TaskHead head;
  TELVO_TRY(head.task_id, st.read_text(0));
  TELVO_TRY(head.correlation_id, st.read_text(1));
  TELVO_TRY(std::string state, st.read_text(2));
  TELVO_TRY(std::int64_t revision, st.read_int64(3));
  TELVO_TRY(std::int64_t cancel, st.read_int64(4));
  TELVO_TRY(head.created_at, st.read_text(5));
  TELVO_TRY(auto error_json, st.read_optional_text(6));
  TELVO_TRY(std::int64_t result_is_json, st.read_int64(7));
  auto parsed_state = task_state_from_name(state);
  if (!parsed_state) return unexpected(TaskStoreError::CorruptValue{"task state", state});
  head.state = *parsed_state;
  TELVO_TRY(head.revision, revision_from_sql(revision, "task revision"));
  head.cancel_requested = cancel != 0;
  if (error_json) {
    auto error = core::deserialize_app_error_v1(*error_json);
    if (!error) return unexpected(TaskStoreError(error.error()));
  }
  if (result_is_json == 0) return unexpected(TaskStoreError::Json{"result is not JSON"});
  return head;
}

}  // namespace

StoreResult<std::vector<TaskHead>> SqliteTaskStore::list_task_heads() {
  TELVO_TRY(auto locked, impl_->lock());
  TELVO_TRY(Statement st, locked->db.query(std::string(kTaskHeadColumns) + "ORDER BY created_at, task_id"));
  std::vector<TaskHead> heads;
  for (;;) {
    TELVO_TRY(Step step, st.step());
    if (step == Step::Done) break;
    auto head = read_task_head(st);
    if (head) {
      heads.push_back(std::move(head).value());
    } else {
      report_unreadable_row(*locked, unreadable_row_id(st), head.error());
    }
  }
  return heads;
}

StoreResult<OpenTaskHeads> SqliteTaskStore::list_open_task_heads() {
  TELVO_TRY(auto locked, impl_->lock());
  // One read transaction, so that the mark and the open rows are of the same moment.
  TELVO_TRY(Transaction tx, Transaction::begin(locked->db, core::TransactionKind::Deferred));
  OpenTaskHeads out;
  {
    TELVO_TRY(Statement mark, locked->db.query("SELECT COALESCE(MAX(rowid), 0) FROM tasks"));
    TELVO_TRY(Step step, mark.step());
    if (step == Step::Row) {
      TELVO_TRY(out.history_mark, mark.read_int64(0));
    }
  }
  TELVO_TRY(Statement st, locked->db.query(
                              std::string(kTaskHeadColumns) +
                              "WHERE state IN ('queued', 'preparing', 'running', 'waiting_for_input', 'paused') "
                              "ORDER BY created_at, task_id"));
  for (;;) {
    TELVO_TRY(Step step, st.step());
    if (step == Step::Done) break;
    auto head = read_task_head(st);
    if (head) {
      out.heads.push_back(std::move(head).value());
    } else {
      report_unreadable_row(*locked, unreadable_row_id(st), head.error());
    }
  }
  TELVO_TRY_VOID(tx.commit());
  return out;
}

StoreResult<std::optional<TaskHead>> SqliteTaskStore::load_task_head_up_to(std::string_view task_id,
                                                                           std::int64_t history_mark) {
  TELVO_TRY(auto locked, impl_->lock());
  TELVO_TRY(Statement st, locked->db.query(std::string(kTaskHeadColumns) + "WHERE task_id = ?1 AND rowid <= ?2",
                                           task_id, history_mark));
  TELVO_TRY(Step step, st.step());
  if (step == Step::Done) return std::optional<TaskHead>();
  auto head = read_task_head(st);
  if (!head) {
    report_unreadable_row(*locked, unreadable_row_id(st), head.error());
    return std::optional<TaskHead>();
  }
  return std::optional<TaskHead>(std::move(head).value());
}

StoreResult<std::vector<TaskEvent>> SqliteTaskStore::list_task_events_after(
    std::string_view task_id, std::uint64_t revision) {
  TELVO_TRY(auto locked, impl_->lock());
  TELVO_TRY(std::int64_t after, revision_to_sql(revision));
  TELVO_TRY(Statement st, locked->db.query("SELECT task_id, revision, kind, state, occurred_at, "
                                           "correlation_id, payload_json FROM task_events WHERE task_id = ?1 "
                                           "AND revision > ?2 ORDER BY revision",
                                           task_id, after));
  std::vector<TaskEvent> events;
  for (;;) {
    TELVO_TRY(Step step, st.step());
    if (step == Step::Done) break;
    TaskEvent event;
    TELVO_TRY(event.task_id, st.read_text(0));
    TELVO_TRY(std::int64_t rev, st.read_int64(1));
    TELVO_TRY(std::string kind, st.read_text(2));
    TELVO_TRY(std::string state, st.read_text(3));
    TELVO_TRY(event.occurred_at, st.read_text(4));
    TELVO_TRY(event.correlation_id, st.read_text(5));
    TELVO_TRY(std::string payload, st.read_text(6));
    TELVO_TRY(event.revision, revision_from_sql(rev, "event revision"));
    auto parsed_kind = task_event_kind_from_stored_name(kind);
    if (!parsed_kind) return unexpected(TaskStoreError::CorruptValue{"task event kind", kind});
    event.kind = *parsed_kind;
    auto parsed_state = task_state_from_name(state);
    if (!parsed_state) return unexpected(TaskStoreError::CorruptValue{"task state", state});
    event.state = *parsed_state;
    TELVO_TRY(event.payload, parse_json_column(payload));
    events.push_back(std::move(event));
  }
  return events;
}

StoreResult<std::uint64_t> SqliteTaskStore::read_max_task_event_id() {
  TELVO_TRY(auto locked, impl_->lock());
  return max_task_event_id(locked->db);
}

StoreResult<void> SqliteTaskStore::checkpoint_task_database() {
  TELVO_TRY(auto locked, impl_->lock());
  TELVO_TRY_VOID(locked->db.wal_checkpoint_truncate());
  return {};
}

}  // namespace telvo::orchestrator
