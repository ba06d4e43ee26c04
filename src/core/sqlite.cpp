#include "core/hot_path.hpp"
#include "core/sqlite.hpp"

#include <sqlite3.h>

#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/io_error.hpp"
#include "core/text_keyed.hpp"

namespace telvo::core {

static_assert(sqlite_code::Ok == SQLITE_OK && sqlite_code::Error == SQLITE_ERROR &&
              sqlite_code::Busy == SQLITE_BUSY && sqlite_code::Locked == SQLITE_LOCKED &&
              sqlite_code::ReadOnly == SQLITE_READONLY && sqlite_code::IoErr == SQLITE_IOERR &&
              sqlite_code::Corrupt == SQLITE_CORRUPT && sqlite_code::Full == SQLITE_FULL &&
              sqlite_code::CantOpen == SQLITE_CANTOPEN &&
              sqlite_code::Constraint == SQLITE_CONSTRAINT && sqlite_code::Misuse == SQLITE_MISUSE &&
              sqlite_code::Range == SQLITE_RANGE && sqlite_code::NotADb == SQLITE_NOTADB);

namespace {

SqliteError error_of(sqlite3* db, int rc) {
  SqliteError e;
  e.code = rc & 0xff;
  e.extended_code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  if ((e.extended_code & 0xff) != e.code) e.extended_code = rc;
  e.message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // SQLite keeps the system's error of its last failed I/O or open call (errno; GetLastError on
  // Windows): what tells a full disk or a read-only file system from a failing one.
  if (db != nullptr && (e.code == SQLITE_IOERR || e.code == SQLITE_CANTOPEN)) {
    if (const int system = sqlite3_system_errno(db); system != 0) {
      e.os_code = IoError::from_error_code(std::error_code(system, std::system_category())).os_code;
    }
  }
  return e;
}

SqliteError misuse(std::string message) {
  return SqliteError{SQLITE_MISUSE, SQLITE_MISUSE, std::move(message)};
}

bool is_blank(std::string_view rest) {
  for (char c : rest) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

}  // namespace

namespace detail {

// Idle prepared statements by SQL text. Owned by the Connection; lent statements hold a weak
// reference and come back on destruction, or finalise themselves once the cache is gone.
class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() {
    for (auto& [sql, stmts] : idle_) {
      for (sqlite3_stmt* s : stmts) sqlite3_finalize(s);
    }
  }

  sqlite3_stmt* take(std::string_view sql) {
    auto it = idle_.find(sql);
    if (it == idle_.end() || it->second.empty()) return nullptr;
    sqlite3_stmt* s = it->second.back();
    it->second.pop_back();
    lent_.emplace(s, &it->second);
    return s;
  }

  void lend(sqlite3_stmt* s, std::string_view sql) {
    auto it = idle_.find(sql);
    if (it == idle_.end()) it = idle_.emplace(std::string(sql), std::vector<sqlite3_stmt*>()).first;
    lent_.emplace(s, &it->second);
  }

  void give_back(sqlite3_stmt* s) {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    auto it = lent_.find(s);
    if (it == lent_.end()) {
      sqlite3_finalize(s);
      return;
    }
    it->second->push_back(s);
    lent_.erase(it);
  }

 private:
  // Looked up by the caller's view of the SQL text, without copying it. Entries are never erased,
  // so a lent statement keeps a pointer to its idle list (unordered_map elements stay put when the
  // table grows).
  TextMap<std::vector<sqlite3_stmt*>> idle_;
  std::unordered_map<sqlite3_stmt*, std::vector<sqlite3_stmt*>*> lent_;  // statement -> its idle list
};

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Statement

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), home_(std::move(other.home_)) {}

Statement::~Statement() { release(); }

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (auto home = home_.lock()) {
    home->give_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  home_.reset();
}

SqliteResult<void> Statement::check_bind(int rc) const {
  if (rc == SQLITE_OK) return {};
  return unexpected(error_of(sqlite3_db_handle(stmt_), rc));
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

SqliteResult<void> Statement::bind_null(int index) {
  return check_bind(sqlite3_bind_null(stmt_, index));
}

SqliteResult<void> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

SqliteResult<void> Statement::bind_double(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

SqliteResult<void> Statement::bind_text(int index, std::string_view value) {
  return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                        SQLITE_UTF8));
}

namespace {

// A null data pointer would bind NULL; an empty blob must stay a blob.
const void* blob_data(std::span<const std::uint8_t> value) {
  static const std::uint8_t kEmpty = 0;
  return value.empty() ? &kEmpty : value.data();
}

}  // namespace

SqliteResult<void> Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  return check_bind(sqlite3_bind_blob64(stmt_, index, blob_data(value), value.size(), SQLITE_TRANSIENT));
}

SqliteResult<Step> Statement::step() {
  if (stmt_ == nullptr) return unexpected(misuse("step on an empty statement"));
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return Step::Row;
  if (rc == SQLITE_DONE) return Step::Done;
  return unexpected(error_of(sqlite3_db_handle(stmt_), rc));
}

SqliteResult<void> Statement::execute() {
  for (;;) {
    TELVO_TRY(Step s, step());
    if (s == Step::Done) return {};
  }
}

void Statement::reset() {
  if (stmt_ != nullptr) sqlite3_reset(stmt_);
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name != nullptr ? name : "";
}

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Float;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

std::string_view column_type_label(ColumnType type) {
  switch (type) {
    case ColumnType::Integer: return "Integer";
    case ColumnType::Float: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: return "Blob";
    case ColumnType::Null: return "Null";
  }
  return "Null";
}

std::string column_type_error_text(const Statement& statement, int column) {
  return "Invalid column type " + std::string(column_type_label(statement.column_type(column))) +
         " at index: " + std::to_string(column) + ", name: " + statement.column_name(column);
}

std::int64_t Statement::column_int64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

SqliteResult<void> Statement::bind_values(std::span<const SqlValue> values) {
  return bind_list(values, SQLITE_TRANSIENT);
}

SqliteResult<void> Statement::bind_values_in_place(std::span<const SqlValue> values) {
  return bind_list(values, SQLITE_STATIC);
}

void Statement::unbind() {
  if (stmt_ != nullptr) sqlite3_clear_bindings(stmt_);
}

SqliteResult<void> Statement::bind_list(std::span<const SqlValue> values, void (*keep)(void*)) {
  const int needed = parameter_count();
  if (values.size() != static_cast<std::size_t>(needed)) {
    return unexpected(SqliteError{sqlite_code::Range, sqlite_code::Range,
                                  "Wrong number of parameters passed to query. Got " +
                                      std::to_string(values.size()) + ", needed " + std::to_string(needed)});
  }
  int index = 0;
  for (const SqlValue& value : values) {
    ++index;
    TELVO_TRY_VOID(std::visit(
        [&](const auto& v) -> SqliteResult<void> {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, SqlNull>) {
            return bind_null(index);
          } else if constexpr (std::is_same_v<V, std::int64_t>) {
            return bind_int64(index, v);
          } else if constexpr (std::is_same_v<V, double>) {
            return bind_double(index, v);
          } else if constexpr (std::is_same_v<V, std::string_view>) {
            return check_bind(sqlite3_bind_text64(stmt_, index, v.data(), v.size(), keep, SQLITE_UTF8));
          } else {
            return check_bind(sqlite3_bind_blob64(stmt_, index, blob_data(v), v.size(), keep));
          }
        },
        value));
  }
  return {};
}

SqliteError Statement::type_mismatch(int column) const {
  return SqliteError{sqlite_code::Mismatch, sqlite_code::Mismatch, column_type_error_text(*this, column)};
}

namespace {

// The typed reads below take a column's value once and ask its type and contents of it: each
// sqlite3_column_* call looks the column up again, and a listing reads millions of columns. The
// value is used at once, on the thread that holds the statement's connection.
std::string_view value_text_view(sqlite3_value* value) {
  const unsigned char* text = sqlite3_value_text(value);
  const int size = sqlite3_value_bytes(value);
  if (text == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

}  // namespace

SqliteResult<std::string> Statement::read_text(int column) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, column);
  if (sqlite3_value_type(value) != SQLITE_TEXT) return unexpected(type_mismatch(column));
  return std::string(value_text_view(value));
}

SqliteResult<std::string_view> Statement::read_text_view(int column) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, column);
  if (sqlite3_value_type(value) != SQLITE_TEXT) return unexpected(type_mismatch(column));
  return value_text_view(value);
}

SqliteResult<void> Statement::read_text_views(int first, std::span<std::string_view> out) const {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int column = first + static_cast<int>(i);
    sqlite3_value* value = sqlite3_column_value(stmt_, column);
    if (sqlite3_value_type(value) != SQLITE_TEXT) return unexpected(type_mismatch(column));
    out[i] = value_text_view(value);
  }
  return {};
}

SqliteResult<std::optional<std::string>> Statement::read_optional_text(int column) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, column);
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return unexpected(type_mismatch(column));
  return std::optional<std::string>(value_text_view(value));
}

SqliteResult<std::optional<std::string_view>> Statement::read_optional_text_view(int column) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, column);
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return std::optional<std::string_view>();
  if (type != SQLITE_TEXT) return unexpected(type_mismatch(column));
  return std::optional<std::string_view>(value_text_view(value));
}

SqliteResult<std::int64_t> Statement::read_int64(int column) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, column);
  if (sqlite3_value_type(value) != SQLITE_INTEGER) return unexpected(type_mismatch(column));
  return sqlite3_value_int64(value);
}

SqliteResult<std::optional<std::int64_t>> Statement::read_optional_int64(int column) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, column);
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>();
  if (type != SQLITE_INTEGER) return unexpected(type_mismatch(column));
  return std::optional<std::int64_t>(sqlite3_value_int64(value));
}

SqliteResult<std::vector<std::uint8_t>> Statement::read_blob(int column) const {
  if (column_type(column) != ColumnType::Blob) return unexpected(type_mismatch(column));
  return column_blob(column);
}

std::string Statement::column_text(int column) const { return std::string(column_text_view(column)); }

std::string_view Statement::column_text_view(int column) const {
  return value_text_view(sqlite3_column_value(stmt_, column));
}

std::vector<std::uint8_t> Statement::column_blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr || size <= 0) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

// ---------------------------------------------------------------------------------------------
// Connection

Connection::Connection(sqlite3* db)
    : db_(db), cache_(std::make_shared<detail::StatementCache>()) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection::~Connection() { (void)close(); }

SqliteResult<Connection> Connection::open(const std::string& path, OpenFlags flags) {
  int mode = flags.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (!flags.read_only && flags.create) mode |= SQLITE_OPEN_CREATE;
  if (flags.uri) mode |= SQLITE_OPEN_URI;
  if (flags.no_mutex) mode |= SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, mode, flags.vfs);
  if (rc != SQLITE_OK) {
    SqliteError e = error_of(db, rc);
    sqlite3_close_v2(db);
    return unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

SqliteResult<void> Connection::close() {
  if (db_ == nullptr) return {};
  cache_.reset();  // finalises idle statements; lent ones finalise themselves later
  // close_v2 defers the real close while statements remain, so it never leaves a leak behind.
  int rc = sqlite3_close_v2(std::exchange(db_, nullptr));
  if (rc != SQLITE_OK) return unexpected(error_of(nullptr, rc));
  return {};
}

SqliteResult<void> Connection::exec(std::string_view sql) {
  if (db_ == nullptr) return unexpected(misuse("connection is closed"));
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return unexpected(error_of(db_, rc));
  return {};
}

SqliteResult<Statement> Connection::prepare(std::string_view sql) {
  return prepare_one(sql, false);
}

SqliteResult<Statement> Connection::prepare_one(std::string_view sql, bool persistent) {
  if (db_ == nullptr) return unexpected(misuse("connection is closed"));
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return unexpected(SqliteError{SQLITE_TOOBIG, SQLITE_TOOBIG, "SQL text too long"});
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              persistent ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, &tail);
  if (rc != SQLITE_OK) return unexpected(error_of(db_, rc));
  Statement result(stmt, {});
  if (stmt == nullptr) return unexpected(misuse("empty SQL statement"));
  if (tail != nullptr && !is_blank(sql.substr(static_cast<std::size_t>(tail - sql.data())))) {
    return unexpected(misuse("more than one SQL statement given to prepare"));
  }
  return result;
}

SqliteResult<Statement> Connection::prepare_cached(std::string_view sql) {
  if (db_ == nullptr) return unexpected(misuse("connection is closed"));
  if (sqlite3_stmt* idle = cache_->take(sql)) return Statement(idle, cache_);
  TELVO_TRY(Statement fresh, prepare_one(sql, true));
  cache_->lend(fresh.stmt_, sql);
  fresh.home_ = cache_;
  return fresh;
}

SqliteResult<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  if (db_ == nullptr) return unexpected(misuse("connection is closed"));
  auto ms = timeout.count();
  if (ms < 0) ms = 0;
  if (ms > std::numeric_limits<int>::max()) ms = std::numeric_limits<int>::max();
  int rc = sqlite3_busy_timeout(db_, static_cast<int>(ms));
  if (rc != SQLITE_OK) return unexpected(error_of(db_, rc));
  return {};
}

SqliteResult<std::optional<std::string>> Connection::pragma(std::string_view name) {
  TELVO_TRY(Statement st, prepare("PRAGMA " + std::string(name)));
  TELVO_TRY(Step s, st.step());
  if (s == Step::Done) return std::optional<std::string>();
  return std::optional<std::string>(st.column_text(0));
}

SqliteResult<void> Connection::set_pragma(std::string_view name, std::string_view value) {
  return exec("PRAGMA " + std::string(name) + " = " + std::string(value));
}

SqliteResult<std::int64_t> Connection::user_version() {
  TELVO_TRY(Statement st, prepare("PRAGMA user_version"));
  TELVO_TRY(Step s, st.step());
  if (s == Step::Done) return unexpected(misuse("PRAGMA user_version gave no row"));
  return st.column_int64(0);
}

SqliteResult<std::int64_t> Connection::schema_object_count() {
  TELVO_TRY(Statement st, prepare("SELECT count(*) FROM sqlite_master"));
  TELVO_TRY(Step s, st.step());
  if (s == Step::Done) return unexpected(misuse("schema count gave no row"));
  return st.column_int64(0);
}

SqliteResult<void> Connection::set_user_version(std::int32_t version) {
  return exec("PRAGMA user_version = " + std::to_string(version));
}

SqliteResult<std::vector<std::string>> Connection::quick_check() {
  TELVO_TRY(Statement st, prepare("PRAGMA quick_check"));
  std::vector<std::string> rows;
  for (;;) {
    TELVO_TRY(Step s, st.step());
    if (s == Step::Done) break;
    rows.push_back(st.column_text(0));
  }
  if (rows.size() == 1 && rows[0] == "ok") rows.clear();
  else if (rows.empty()) rows.push_back("quick_check gave no answer");
  return rows;
}

SqliteResult<void> Connection::wal_checkpoint_truncate() {
  TELVO_TRY(Statement st, prepare("PRAGMA wal_checkpoint(TRUNCATE);"));
  return st.execute();
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
bool Connection::in_transaction() const {
  return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

TELVO_HOT sqlite3_file* Connection::main_database_file() const {
  sqlite3_file* file = nullptr;
  if (db_ == nullptr || sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK)
    return nullptr;
  return file;
}

// ---------------------------------------------------------------------------------------------
// Transaction

namespace {
// BEGIN, COMMIT and ROLLBACK run on every transaction: kept prepared instead of recompiled.
SqliteResult<void> run_cached(Connection& db, std::string_view sql) {
  TELVO_TRY(Statement st, db.prepare_cached(sql));
  return st.execute();
}
}  // namespace

SqliteResult<Transaction> Transaction::begin(Connection& db, TransactionKind kind) {
  TELVO_TRY_VOID(run_cached(db, kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  return Transaction(db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() { rollback(); }

SqliteResult<void> Transaction::commit() {
  if (db_ == nullptr) return unexpected(misuse("transaction already finished"));
  auto committed = run_cached(*db_, "COMMIT");
  if (!committed) {
    rollback();
    return committed;
  }
  db_ = nullptr;
  return {};
}

void Transaction::rollback() {
  Connection* db = std::exchange(db_, nullptr);
  if (db != nullptr && db->in_transaction()) (void)run_cached(*db, "ROLLBACK");
}

// ---------------------------------------------------------------------------------------------
// Online backup

Result<void, BackupError> backup_database(Connection& source, Connection& destination,
                                          const BackupOptions& options) {
  sqlite3* dst = destination.raw();
  sqlite3* src = source.raw();
  if (dst == nullptr || src == nullptr) {
    return unexpected(BackupError{false, misuse("connection is closed")});
  }
  sqlite3_backup* backup = sqlite3_backup_init(dst, "main", src, "main");
  if (backup == nullptr) {
    return unexpected(BackupError{false, error_of(dst, sqlite3_errcode(dst))});
  }
  const auto start = std::chrono::steady_clock::now();
  int rc = SQLITE_OK;
  for (;;) {
    if (std::chrono::steady_clock::now() - start > options.time_limit) {
      sqlite3_backup_finish(backup);
      return unexpected(BackupError{true, {}});
    }
    rc = sqlite3_backup_step(backup, options.pages_per_step);
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_OK) continue;
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
      std::this_thread::sleep_for(options.retry_sleep);
      continue;
    }
    sqlite3_backup_finish(backup);  // hands the step's error over to the destination handle
    SqliteError e = error_of(dst, rc);
    return unexpected(BackupError{false, std::move(e)});
  }
  rc = sqlite3_backup_finish(backup);
  if (rc != SQLITE_OK) return unexpected(BackupError{false, error_of(dst, rc)});
  return {};
}

}  // namespace telvo::core
