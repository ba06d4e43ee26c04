// The reads of tasks and their journal: one task, the listings (whole, by id prefix, or handed
// over row by row on a read connection), start-up's task heads, the events after a revision and
// the application revision.
#include <chrono>
#include <functional>

#include "core/hot_path.hpp"
#include "core/json_compact_text.hpp"
#include "core/json_write.hpp"
#include "core/line_text.hpp"
#include "core/sqlite_file.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "orchestrator/tasks/sqlite_task_store_rows.hpp"

namespace telvo::orchestrator {

using namespace store_rows;

StoreResult<std::optional<StoredTask>> SqliteTaskStore::load_task(std::string_view task_id) {
  TELVO_TRY(auto locked, impl_->lock());
  return select_task_row(locked->db, task_id);
}

namespace {

// The point reads' connection, opened when there is none yet; under point_reader_mutex.
TELVO_HOT StoreResult<Connection*> point_reader(SqliteTaskStore::Impl& impl) {
  if (!impl.point_reader) {
    // Read-write but for queries only, as the listings' readers: a read-only connection could not
    // make the WAL index it shares with the writer.
    TELVO_TRY(Connection reader, core::open_sqlite_file(impl.path, impl.reader_flags));
    TELVO_TRY_VOID(reader.set_busy_timeout(std::chrono::milliseconds(0)));
    TELVO_TRY_VOID(reader.set_pragma("query_only", "ON"));
    impl.point_reader.emplace(std::move(reader));
    impl.point_reader_file = impl.point_reader->main_database_file();
  }
  return &*impl.point_reader;
}

// After a read on the point reader: whether its WAL index is in shared memory is known from the
// first (a failure to tell leaves it for the next). Under point_reader_mutex.
void learn_point_reader_index(SqliteTaskStore::Impl& impl, Connection& reader) {
  if (impl.point_reader_shares_index) return;
  if (auto shared = keeps_wal_index_in_shared_memory(reader)) impl.point_reader_shares_index = *shared;
}

// The WAL-index header of the point reader's database as it is now, when its answers may be
// checked by it; none otherwise. Under point_reader_mutex.
TELVO_HOT std::optional<WalIndexHeader> point_reader_header(const SqliteTaskStore::Impl& impl) {
  if (!impl.point_reader_shares_index.value_or(false)) return std::nullopt;
  auto copies = read_wal_index_copies(impl.point_reader_file);
  if (!copies) return std::nullopt;
  return settled_wal_index_header(*copies);
}

}  // namespace

StoreResult<std::optional<StoredTask>> SqliteTaskStore::load_task_without_waiting(std::string_view task_id) {
  std::optional<StoredTask> task;
  TELVO_TRY_VOID(load_task_without_waiting(task_id, task));
  return task;
}

TELVO_HOT StoreResult<void> SqliteTaskStore::load_task_without_waiting(std::string_view task_id,
                                                                       std::optional<StoredTask>& task) {
  if (!impl_->readers.enabled()) [[unlikely]] {
    TELVO_TRY(task, load_task(task_id));
    return {};
  }
  // A poisoned store ends every operation, this one included.
  if (impl_->state.is_poisoned()) return unexpected(TaskStoreError(core::PoisonError{impl_->state.name()}));
  std::lock_guard lock(impl_->point_reader_mutex);
  TELVO_TRY(Connection * reader, point_reader(*impl_));
  // Read before the statement runs, so that the answer is at least as new as the header kept.
  const std::optional<WalIndexHeader> header = point_reader_header(*impl_);
  if (header) {
    if (const std::optional<StoredTask>* kept = impl_->point_answers.find(task_id, *header)) {
      task = *kept;
      return {};
    }
  }
  std::size_t stored_bytes = 0;
  auto read = select_task_row(*reader, task_id, &stored_bytes);
  if (!read) {
    impl_->point_answers.forget();
    return unexpected(std::move(read).error());
  }
  learn_point_reader_index(*impl_, *reader);
  if (header && stored_bytes <= PointReadAnswers::kLargestKeptRow) impl_->point_answers.keep(task_id, *header, *read);
  task = std::move(*read);
  return {};
}

namespace {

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

constexpr std::string_view kCountTaskRows = "SELECT COUNT(*) FROM tasks";
constexpr std::string_view kMaxTaskEventId = "SELECT COALESCE(MAX(event_id), 0) FROM task_events";

StoreResult<std::size_t> count_task_rows(Connection& db) {
  TELVO_TRY(Statement count, db.query(kCountTaskRows));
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

const std::string& listing_sql() {
  static const std::string sql = "SELECT " + std::string(kTaskColumns) + std::string(kListingOrder);
  return sql;
}

// Every readable row of `db` by created_at then task_id; the others go to `unreadable`.
template <typename Unreadable>
StoreResult<void> visit_task_rows(Connection& db, const std::function<void(StoredTask&&)>& visit,
                                  Unreadable unreadable) {
  TELVO_TRY(Statement st, db.query(listing_sql()));
  return visit_selected_task_rows(st, visit, unreadable);
}

// The same on the locked connection, reporting the rows left out.
StoreResult<void> visit_task_rows(StoreState& state, const std::function<void(StoredTask&&)>& visit) {
  return visit_task_rows(state.db, visit, [&state](const std::string& task_id, const TaskStoreError& error) {
    report_unreadable_row(state, task_id, error);
  });
}

// The current row of a statement selecting kTaskColumns into `row` (read_task_row_in_place). A
// result already in compact form is handed over in place; another is read and written compact
// into `rewritten`.
StoreResult<void> read_task_listing_row(const Statement& st, TaskListingRow& row, std::string& rewritten) {
  TELVO_TRY_VOID(read_task_row_in_place(st, row));
  if (row.result_json && !json::is_compact_json_text(*row.result_json)) {
    TELVO_TRY(json::Value result, parse_json_column(*row.result_json));
    rewritten.clear();
    json::write_json_value(result, rewritten);
    row.result_json = std::string_view(rewritten);
  }
  return {};
}

// Every readable row of `db` by created_at then task_id, read in place; the others go to
// `unreadable`.
template <typename Unreadable>
StoreResult<void> visit_task_listing_rows(Connection& db, const std::function<void(const TaskListingRow&)>& visit,
                                          Unreadable unreadable) {
  TELVO_TRY(Statement st, db.query(listing_sql()));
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
  TELVO_TRY(Statement st, db.query(kMaxTaskEventId));
  TELVO_TRY(Step step, st.step());
  if (step == Step::Done) return std::uint64_t{0};
  TELVO_TRY(std::int64_t max_id, st.read_int64(0));
  return revision_from_sql(max_id, "application revision");
}

}  // namespace

void SqliteTaskStore::open_read_connections() {
  if (!impl_->readers.enabled() || impl_->state.is_poisoned()) return;
  // A snapshot's first read loads the schema; the listing's statements are prepared and cached on
  // its connection, which its end keeps for the next listing.
  if (auto snapshot = impl_->readers.begin_snapshot(); snapshot.has_value() && *snapshot) {
    Connection& db = (*snapshot)->db();
    for (std::string_view sql : {kMaxTaskEventId, kCountTaskRows, std::string_view(listing_sql())})
      (void)db.prepare_cached(sql);
  }
  std::lock_guard lock(impl_->point_reader_mutex);
  if (auto reader = point_reader(*impl_)) {
    // Loads the schema and prepares the point read's statement; no task has the empty id.
    if (select_task_row(**reader, "")) learn_point_reader_index(*impl_, **reader);
  }
}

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

}  // namespace telvo::orchestrator
