// Opening and migration: the task database's file, schema and connection, and its checkpoint.
#include "orchestrator/tasks/sqlite_task_store.hpp"

#include <chrono>

#include "core/ascii.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/sqlite_file.hpp"
#include "core/utf16.hpp"
#include "orchestrator/tasks/sqlite_task_store_rows.hpp"

namespace telvo::orchestrator {

using namespace store_rows;

namespace {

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

// A failure of the file layer, with the errno class that tells its cause.
TaskStoreError file_layer_failure(const core::IoError& error) {
  return TaskStoreError::Database{error.to_string(), 0, error.os_code};
}

// Start-up reads only the open tasks: a partial index keeps that read as small as the open work,
// however long the history. Listings come in creation order: read along an index, never sorted
// into temporary files.
// Each statement as it has always been written, which the schema keeps.
constexpr std::string_view kStartupIndexes =
    "CREATE INDEX IF NOT EXISTS tasks_open ON tasks(state) WHERE state IN ('queued', 'preparing', 'running', "
    "'waiting_for_input', 'paused');"
    "CREATE INDEX IF NOT EXISTS tasks_listing_order ON tasks(created_at, task_id);";

// The steps from `level` up to the current level and the start-up indexes in one transaction: a
// new database is written and flushed once, not once per step.
StoreResult<void> run_migration_steps(Connection& db, std::int64_t level) {
  TELVO_TRY(Transaction tx, Transaction::begin(db));
  if (level == 0) TELVO_TRY_VOID(db.exec(kSchemaStep1));
  if (level < 2) TELVO_TRY_VOID(db.exec(kSchemaStep2));
  TELVO_TRY_VOID(db.set_user_version(kCurrentSchemaLevel));
  TELVO_TRY_VOID(db.exec(kStartupIndexes));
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

// A file with bytes that do not begin with SQLite's header is no database (a one-byte file
// included, which SQLite would take for an empty one).
StoreResult<void> check_database_header(const std::filesystem::path& path) {
  auto sqlite = core::is_empty_or_sqlite_file(path);
  if (!sqlite) return unexpected(file_layer_failure(sqlite.error()));
  if (*sqlite) return {};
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
  if (level < kCurrentSchemaLevel) TELVO_TRY_VOID(run_migration_steps(db, level));
  TELVO_TRY_VOID(check_format_version(db));
  // A database of the current level made before the indexes gets them here.
  TELVO_TRY_VOID(db.exec(kStartupIndexes));
  return {};
}

}  // namespace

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
    auto made = core::ensure_directories_flushed(path.parent_path());
    if (!made) return unexpected(file_layer_failure(made.error()));
  }
  // SQLite opens the file by name and would wait for ever on a FIFO.
  auto regular = core::regular_file_exists(path);
  if (!regular) return unexpected(file_layer_failure(regular.error()));
  if (*regular) TELVO_TRY_VOID(check_database_header(path));
  // SQLite would write through a link or a second name in place of its -wal or -shm file.
  if (auto refused = core::check_journal_files(path)) return unexpected(file_layer_failure(refused->error));
  core::OpenFlags flags;
  flags.uri = true;
  TELVO_TRY(Connection db, core::open_sqlite_file(path, flags));
  TELVO_TRY_VOID(migrate_task_database(db, path));
  TELVO_TRY(bool write_ahead_log, core::uses_write_ahead_log(db));
  return std::make_shared<SqliteTaskStore>(
      std::make_unique<SqliteTaskStore::Impl>(path, std::move(db), flags, write_ahead_log));
}
StoreResult<void> SqliteTaskStore::checkpoint_task_database() {
  TELVO_TRY(auto locked, impl_->lock());
  TELVO_TRY_VOID(locked->db.wal_checkpoint_truncate());
  return {};
}

}  // namespace telvo::orchestrator
