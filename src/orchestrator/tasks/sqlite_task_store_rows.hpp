// Inside the task store: the connection state behind its mutex and the row-level pieces that
// several store operations share inside their transactions. Only the store's own translation
// units (and white-box tests) include this header.
//
// The row functions run on the locked connection and take no lock themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/diagnostics.hpp"
#include "core/sqlite.hpp"
#include "core/sqlite_readers.hpp"
#include "core/sync.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "orchestrator/tasks/sqlite_task_store_point_reads.hpp"

namespace telvo::orchestrator {

struct StoreState {
  core::Connection db;
  // Ids of unreadable task rows already reported, and where they are reported.
  std::unordered_set<std::string> reported_rows;
  core::DiagnosticSink diagnostics;
};

struct SqliteTaskStore::Impl {
  // `write_ahead_log`: whether the file is in WAL mode, where the listings read beside the writer.
  Impl(std::filesystem::path p, core::Connection db, core::OpenFlags flags, bool write_ahead_log)
      : path(std::move(p)),
        state("SQLite connection", StoreState{std::move(db), {}, {}}),
        readers(path, flags, write_ahead_log),
        reader_flags(flags) {
    reader_flags.create = false;
  }

  // The locked connection, or the poisoned mutex as an error.
  StoreResult<core::Guarded<StoreState>::Locked> lock();

  std::filesystem::path path;
  core::Guarded<StoreState> state;
  // The listings' own connections, which take no store lock.
  core::SqliteReaders readers;
  // The point reads' own connection (load_task_without_waiting), opened at the first: no store
  // lock, no busy wait.
  core::OpenFlags reader_flags;
  std::mutex point_reader_mutex;
  std::optional<core::Connection> point_reader;  // under point_reader_mutex
  // Its "main" VFS file, asked once when it opens: the pager's, which lives as long as the
  // connection (none when SQLite gave none). Under point_reader_mutex.
  sqlite3_file* point_reader_file = nullptr;
  // Whether the point reader keeps its WAL index in shared memory, so that its answers may be kept
  // (point_answers): unknown until its first read. Under point_reader_mutex.
  std::optional<bool> point_reader_shares_index;
  PointReadAnswers point_answers;  // under point_reader_mutex
};

inline SqliteTaskStore::Impl& store_internals(SqliteTaskStore& store) { return *store.impl_; }

namespace store_rows {

// The statement idiom of every store translation unit, which each brings in with the row pieces
// (using namespace store_rows).
using core::Connection;
using core::Statement;
using core::Step;
using core::Transaction;

inline constexpr std::string_view kTaskColumns =
    "task_id, correlation_id, state, revision, cancel_requested, error_json, result_json, "
    "created_at, updated_at";

// A revision above the signed 64-bit range is CorruptValue "revision".
StoreResult<std::int64_t> revision_to_sql(std::uint64_t revision);
// A negative stored value is CorruptValue with `field`.
StoreResult<std::uint64_t> revision_from_sql(std::int64_t value, std::string_view field);

// The one reader of a tasks row: the current row of a statement selecting kTaskColumns into
// `row`, its texts in place (valid until the statement steps on) and every value checked but the
// result, which stays in `row.result_json` as stored. On failure `row` is partly filled.
StoreResult<void> read_task_row_in_place(const core::Statement& st, TaskListingRow& row);
// The same row copied out, its result read.
StoreResult<StoredTask> read_task_row(const core::Statement& st);

// The task `task_id`, none without one. `stored_bytes`, when given, gets the size of the row's
// stored texts.
StoreResult<std::optional<StoredTask>> select_task_row(core::Connection& db, std::string_view task_id,
                                                       std::size_t* stored_bytes = nullptr);
// The task as inserted: queued, revision 1, updated_at = created_at.
StoreResult<StoredTask> insert_task_row(core::Connection& db, const NewTaskRow& row);
StoreResult<void> insert_task_event_text(core::Connection& db, std::string_view task_id,
                                         std::string_view correlation_id,
                                         std::string_view occurred_at, std::uint64_t revision,
                                         TaskEventKind kind, TaskState state,
                                         std::string_view payload_json);
StoreResult<TaskEvent> insert_task_event_row(core::Connection& db, std::string_view task_id,
                                             std::string_view correlation_id,
                                             std::string_view occurred_at, std::uint64_t revision,
                                             TaskEventKind kind, TaskState state,
                                             json::Value payload);

StoreResult<json::Value> parse_json_column(std::string_view text);

}  // namespace store_rows
}  // namespace telvo::orchestrator
