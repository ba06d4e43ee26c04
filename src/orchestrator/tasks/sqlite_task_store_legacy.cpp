// The one-time import of an older task database that held the tasks of both the host side and
// this module.
//
// Unlike a plain row copy, rows that the store already holds do not make the import fail: events
// get new event ids (the old ones can be taken in this store's journal), rows whose key the store
// already holds are left out, and lease generations keep the higher of the two values so that
// fences only grow. A refused import writes nothing: the store stays as it was and the next start
// tries again, until the file is fixed or the variable removed.
#include <system_error>

#include "core/utf16.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "orchestrator/tasks/sqlite_task_store_rows.hpp"

namespace telvo::orchestrator {

using namespace store_rows;

namespace {

constexpr std::string_view kOwnedTasks = "SELECT task_id FROM split_owned_tasks";

// A "file:" URI that opens the file read-only. Backslashes are ordinary file-name bytes here,
// so only the URI's own special characters are escaped.
std::string legacy_uri(const std::filesystem::path& path) {
  std::string escaped;
  for (char c : core::path_utf8_lossy(path)) {
    switch (c) {
      case '%':
        escaped += "%25";
        break;
      case '?':
        escaped += "%3F";
        break;
      case '#':
        escaped += "%23";
        break;
      default:
        escaped.push_back(c);
    }
  }
  return "file:" + escaped + "?mode=ro";
}

// A "failed: ..." marker, which earlier versions wrote for a refused import, does not count: that
// import copied nothing, so it is tried again (and a success replaces the marker).
StoreResult<bool> marker_present(Connection& db) {
  TELVO_TRY(Statement st, db.prepare(
                              "SELECT EXISTS(SELECT 1 FROM telvo_metadata WHERE key = "
                              "'module_split_import_v1' AND value NOT LIKE 'failed:%')"));
  TELVO_TRY(Step step, st.step());
  if (step == Step::Done) return false;
  TELVO_TRY(std::int64_t exists, st.read_int64(0));
  return exists != 0;
}

StoreResult<void> check_legacy_format(Connection& db) {
  {
    TELVO_TRY(Statement st, db.prepare("SELECT value FROM legacy.telvo_metadata WHERE key = 'format_version'"));
    TELVO_TRY(Step step, st.step());
    if (step == Step::Done) {
      return unexpected(TaskStoreError::Database{"legacy task database has no format_version row"});
    }
    TELVO_TRY(std::string format, st.read_text(0));
    if (format != "0.1") return unexpected(TaskStoreError::UnsupportedFormat{format});
  }
  TELVO_TRY(Statement st, db.prepare("PRAGMA legacy.user_version"));
  TELVO_TRY(Step step, st.step());
  std::int64_t level = 0;
  if (step == Step::Row) {
    TELVO_TRY(level, st.read_int64(0));
  }
  if (level != 2) {
    return unexpected(TaskStoreError::UnsupportedFormat{"legacy-migration-" + std::to_string(level)});
  }
  return {};
}

StoreResult<std::int64_t> count_rows(Connection& db, const std::string& sql) {
  TELVO_TRY(Statement st, db.prepare(sql));
  TELVO_TRY(Step step, st.step());
  if (step == Step::Done) return std::int64_t{0};
  return st.read_int64(0);
}

// Copies the rows of `table` that belong to the imported tasks, leaving out those whose key the
// store already holds; gives how many were left out.
StoreResult<std::int64_t> copy_owned_rows(Connection& db, std::string_view table,
                                          std::string_view columns) {
  const std::string where = " WHERE task_id IN (" + std::string(kOwnedTasks) + ")";
  TELVO_TRY(std::int64_t candidates,
            count_rows(db, "SELECT COUNT(*) FROM legacy." + std::string(table) + where));
  TELVO_TRY_VOID(db.exec("INSERT OR IGNORE INTO main." + std::string(table) + "(" +
                         std::string(columns) + ") SELECT " + std::string(columns) +
                         " FROM legacy." + std::string(table) + where));
  return candidates - db.changes();
}

// Runs inside the import's transaction; gives the number of rows left out.
StoreResult<std::int64_t> copy_legacy_rows(Connection& db) {
  TELVO_TRY_VOID(db.exec("CREATE TEMP TABLE split_owned_tasks(task_id TEXT PRIMARY KEY);"));
  TELVO_TRY_VOID(db.exec(
      "INSERT INTO split_owned_tasks SELECT task_id FROM legacy.tasks WHERE task_id NOT IN "
      "(SELECT DISTINCT task_id FROM legacy.command_idempotency WHERE command_kind LIKE "
      "'environment.%' OR command_kind = 'task.startDemo')"));
  // A task the store already holds keeps its own row and journal.
  TELVO_TRY_VOID(db.exec("DELETE FROM split_owned_tasks WHERE task_id IN (SELECT task_id FROM main.tasks)"));
  std::int64_t skipped = db.changes();

  const std::string owned = " WHERE task_id IN (" + std::string(kOwnedTasks) + ")";
  TELVO_TRY_VOID(db.exec("INSERT INTO main.tasks(" + std::string(kTaskColumns) + ") SELECT " +
                         std::string(kTaskColumns) + " FROM legacy.tasks" + owned));
  TELVO_TRY_VOID(db.exec(
      "INSERT INTO main.task_events(task_id, revision, kind, state, occurred_at, correlation_id, "
      "payload_json) SELECT task_id, revision, kind, state, occurred_at, correlation_id, "
      "payload_json FROM legacy.task_events" + owned + " ORDER BY event_id"));
  TELVO_TRY(std::int64_t commands,
            copy_owned_rows(db, "command_idempotency",
                            "command_kind, idempotency_key, request_fingerprint, task_id, "
                            "response_json, created_at"));
  TELVO_TRY(std::int64_t records,
            copy_owned_rows(db, "production_domain_records",
                            "domain_id, kind, task_id, document_json, binding_json, created_at"));
  TELVO_TRY_VOID(db.exec(
      "INSERT INTO main.project_lease_generations(project_identity, generation) SELECT "
      "project_identity, generation FROM legacy.project_lease_generations WHERE true ON "
      "CONFLICT(project_identity) DO UPDATE SET generation = MAX(generation, "
      "excluded.generation)"));
  TELVO_TRY(std::int64_t leases,
            copy_owned_rows(db, "project_mutation_leases",
                            "project_identity, generation, owner_instance_id, task_id, "
                            "acquired_at, heartbeat_at, recovery_required, recovery_marked_at, "
                            "inspection_id"));
  return skipped + commands + records + leases;
}

StoreResult<void> write_marker(Connection& db, const std::string& value) {
  TELVO_TRY(Statement st, db.prepare(
                              "INSERT OR REPLACE INTO telvo_metadata(key, value) VALUES "
                              "('module_split_import_v1', ?1)"));
  TELVO_TRY_VOID(st.bind_all(value));
  TELVO_TRY_VOID(st.execute());
  return {};
}

StoreResult<void> import_attached(Connection& db) {
  TELVO_TRY_VOID(check_legacy_format(db));
  TELVO_TRY(Transaction tx, Transaction::begin(db));
  TELVO_TRY(std::int64_t skipped, copy_legacy_rows(db));
  TELVO_TRY_VOID(write_marker(db, skipped == 0 ? std::string("kelm")
                                               : "kelm, skipped " + std::to_string(skipped) +
                                                     " rows already present"));
  TELVO_TRY_VOID(db.exec("DROP TABLE split_owned_tasks;"));
  TELVO_TRY_VOID(tx.commit());
  return {};
}

}  // namespace

StoreResult<void> SqliteTaskStore::import_legacy_task_database(
    const std::filesystem::path& legacy_path) {
  std::error_code ec;
  if (legacy_path.empty() || !std::filesystem::is_regular_file(legacy_path, ec)) return {};
  if (legacy_path == impl_->path) return {};

  TELVO_TRY(auto locked, impl_->lock());
  Connection& db = locked->db;
  TELVO_TRY(bool done, marker_present(db));
  if (done) return {};

  StoreResult<void> imported;
  {
    TELVO_TRY(Statement attach, db.prepare("ATTACH DATABASE ?1 AS legacy"));
    TELVO_TRY_VOID(attach.bind_all(legacy_uri(legacy_path)));
    auto attached = attach.execute();
    if (attached) {
      imported = import_attached(db);
      auto detached = db.exec("DETACH DATABASE legacy");
      if (imported && !detached) return unexpected(TaskStoreError(detached.error()));
    } else {
      imported = unexpected(TaskStoreError(attached.error()));
    }
  }
  return imported;
}

}  // namespace telvo::orchestrator
