// A thin RAII layer over the SQLite C API. Every fallible call returns a Result carrying a
// SqliteError (primary code, extended code and SQLite's own message text).
//
// It is the one statement dialect of every store:
// - One prepare-and-cache policy: SQL text fixed in the program goes through the connection's
//   statement cache, by query (the statement with its values bound, ready to step), run (a
//   statement run for its effect, giving the number of rows it changed) or prepare_cached (one
//   statement bound again for each item of a list). prepare is for one-shot statements of
//   opening, migrating and importing; exec runs a script without parameters.
// - Exact-count binding: query, run, bind_all and bind_values bind ?1..?N in order, exactly one
//   value per parameter; another count is a Range error and binds nothing. Values: text,
//   integers, floating point, blobs, std::nullopt, or a std::optional of these (NULL when empty).
// - Typed column readers: step() moves to the next row; read_text, read_int64, read_blob and the
//   optional forms check the storage class of a column of the current row, so a stored value of
//   another type is an error, never a silent conversion; collect_rows reads every remaining row
//   with one row reader.
// - Each store turns a SqliteError into its own error in exactly one function: its error type's
//   implicit constructor from SqliteError (bdl_store::BdlError, orchestrator::TaskStoreError).
//   Result converts as std::expected does, so a statement call's result passes through
//   TELVO_TRY and `return` unchanged; no store wraps statement calls or lifts their results.
//
//   TELVO_TRY(auto tx, Transaction::begin(db));            // "BEGIN IMMEDIATE"
//   TELVO_TRY(std::int64_t changed, db.run("UPDATE t SET a = ?1 WHERE id = ?2", a, id));
//   TELVO_TRY(Statement st, db.query("SELECT a FROM t WHERE id = ?1", id));
//   TELVO_TRY(Step step, st.step());
//   if (step == Step::Done) return std::optional<std::string>();
//   TELVO_TRY(std::string a_text, st.read_text(0));
//   TELVO_TRY_VOID(tx.commit());                           // any early return rolls back
//
// The bench programs keep plain SQLite on purpose: they measure against it.
//
// Threads: a Connection, its Statements and Transactions are not synchronised. Open connections
// with the no-internal-mutex flag (the default here) and let one thread at a time use a
// connection and everything made from it, e.g. behind one mutex for the life of the process.
// Statements and transactions must not outlive their connection's last use; a Statement that
// outlives its Connection object stays safe to destroy.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <utility>
#include <vector>

#include "core/result.hpp"

struct sqlite3;
struct sqlite3_file;
struct sqlite3_stmt;

namespace telvo::core {

// Primary SQLite result codes that callers test for (the values are SQLite's stable ABI).
namespace sqlite_code {
inline constexpr int Ok = 0;
inline constexpr int Error = 1;
inline constexpr int Busy = 5;
inline constexpr int Locked = 6;
inline constexpr int ReadOnly = 8;
inline constexpr int IoErr = 10;
inline constexpr int Corrupt = 11;
inline constexpr int Full = 13;
inline constexpr int CantOpen = 14;
inline constexpr int TooBig = 18;
inline constexpr int Constraint = 19;
inline constexpr int Mismatch = 20;
inline constexpr int Misuse = 21;
inline constexpr int Range = 25;
inline constexpr int NotADb = 26;
}  // namespace sqlite_code

// The one retry rule of the stores: a failure with this primary code came from another
// connection holding the database (SQLITE_BUSY, SQLITE_LOCKED), so the same request may succeed
// once that program lets go; every answer's `retryable` for a store failure is this.
constexpr bool is_held_by_another_connection(int primary_code) {
  return primary_code == sqlite_code::Busy || primary_code == sqlite_code::Locked;
}

struct SqliteError {
  int code = sqlite_code::Error;  // primary result code
  int extended_code = sqlite_code::Error;
  std::string message;            // SQLite's text, e.g. "UNIQUE constraint failed: t.id"
  // The errno class (ENOSPC, EROFS, EACCES...; on Windows the errno a Windows error maps to) of
  // the system's error beneath an I/O or open failure (SQLITE_IOERR, SQLITE_CANTOPEN), or of what
  // kept a database opened for writing read-only; 0 when none is known.
  int os_code = 0;

  const std::string& to_string() const { return message; }
  bool is_busy() const { return is_held_by_another_connection(code); }
  bool is_constraint() const { return code == sqlite_code::Constraint; }
};

template <typename T>
using SqliteResult = Result<T, SqliteError>;

struct OpenFlags {
  bool read_only = false;  // else read-write
  bool create = true;      // create a missing file (read-write only)
  bool uri = false;        // accept "file:" URIs in open and ATTACH
  bool no_mutex = true;    // SQLite's no-internal-mutex mode; callers serialise
  const char* vfs = nullptr;  // SQLite's VFS by name; none: its default

  static OpenFlags read_only_file() { return {true, false, false, true, nullptr}; }
};

enum class ColumnType { Integer, Float, Text, Blob, Null };

// A value bound to a positional parameter.
struct SqlNull {};
using SqlValue = std::variant<SqlNull, std::int64_t, double, std::string_view, std::span<const std::uint8_t>>;
enum class Step { Row, Done };

namespace detail {
class StatementCache;

template <typename V>
inline constexpr bool is_optional_v = false;
template <typename V>
inline constexpr bool is_optional_v<std::optional<V>> = true;
}  // namespace detail

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  bool valid() const { return stmt_ != nullptr; }

  // Parameters count from 1.
  SqliteResult<void> bind_null(int index);
  SqliteResult<void> bind_int64(int index, std::int64_t value);
  SqliteResult<void> bind_double(int index, double value);
  SqliteResult<void> bind_text(int index, std::string_view value);
  SqliteResult<void> bind_blob(int index, std::span<const std::uint8_t> value);
  // Binds ?1..?N in order and stops at the first failure. Exactly one value per parameter of
  // the statement: another count is a Range error and binds nothing. Values: text (anything that
  // converts to std::string_view), integers (as int64), floating point, std::nullopt, or a
  // std::optional of these (NULL when empty).
  //   TELVO_TRY_VOID(st.bind_all(task_id, revision, std::optional<std::string>()));
  template <typename... Values>
  SqliteResult<void> bind_all(const Values&... values) {
    const std::array<SqlValue, sizeof...(Values)> list{sql_value(values)...};
    return bind_values(list);
  }
  // The same over a list built at run time.
  SqliteResult<void> bind_values(std::span<const SqlValue> values);
  // bind_all and bind_values with texts and blobs bound in place instead of copied, for a write of
  // many rows: each must stay as it is until the statement's steps with it are done, which
  // unbind(), the next binding or the statement's return to the connection's cache ends.
  template <typename... Values>
  SqliteResult<void> bind_all_in_place(const Values&... values) {
    const std::array<SqlValue, sizeof...(Values)> list{sql_value(values)...};
    return bind_values_in_place(list);
  }
  SqliteResult<void> bind_values_in_place(std::span<const SqlValue> values);
  // Every parameter back to NULL: the end of values bound in place.
  void unbind();
  int parameter_count() const;

  SqliteResult<Step> step();
  // Steps until done, discarding rows: for statements run for their effect.
  SqliteResult<void> execute();
  // Back to the start, keeping the bindings. A failed step's error was already reported by
  // step(), so the repeat of it that sqlite3_reset gives is dropped.
  void reset();

  // The shape of the current row; columns count from 0.
  std::string column_name(int column) const;
  ColumnType column_type(int column) const;

  // Typed readers of the current row: a value of another storage class, or NULL where a value
  // is required, is a Mismatch error whose message is column_type_error_text. Text and blob
  // values are copied.
  SqliteResult<std::string> read_text(int column) const;
  // The text in place, without a copy: valid until the next step, reset or read of the column.
  SqliteResult<std::string_view> read_text_view(int column) const;
  SqliteResult<std::optional<std::string>> read_optional_text(int column) const;
  SqliteResult<std::optional<std::string_view>> read_optional_text_view(int column) const;
  // The texts of `out.size()` columns from `first` on, in place, as read_text_view reads each: for
  // a listing that reads many columns of many rows in one call each.
  SqliteResult<void> read_text_views(int first, std::span<std::string_view> out) const;
  SqliteResult<std::int64_t> read_int64(int column) const;
  SqliteResult<std::optional<std::int64_t>> read_optional_int64(int column) const;
  SqliteResult<std::vector<std::uint8_t>> read_blob(int column) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, std::weak_ptr<detail::StatementCache> home)
      : stmt_(stmt), home_(std::move(home)) {}
  template <typename V>
  static SqlValue sql_value(const V& value) {
    if constexpr (std::is_same_v<V, std::nullopt_t> || std::is_same_v<V, SqlNull>) {
      return SqlNull{};
    } else if constexpr (detail::is_optional_v<V>) {
      if (!value) return SqlNull{};
      return sql_value(*value);
    } else if constexpr (std::is_same_v<V, SqlValue>) {
      return value;
    } else if constexpr (std::is_integral_v<V>) {
      static_assert(std::is_signed_v<V> || sizeof(V) < sizeof(std::int64_t),
                    "an unsigned 64-bit value may not fit; convert it first");
      return static_cast<std::int64_t>(value);
    } else if constexpr (std::is_floating_point_v<V>) {
      return static_cast<double>(value);
    } else if constexpr (std::is_convertible_v<const V&, std::span<const std::uint8_t>>) {
      return std::span<const std::uint8_t>(value);
    } else {
      return std::string_view(value);
    }
  }
  // The unchecked getters behind the typed readers: SQLite converts a value of another type.
  std::int64_t column_int64(int column) const;
  std::string column_text(int column) const;
  std::string_view column_text_view(int column) const;
  std::vector<std::uint8_t> column_blob(int column) const;

  SqliteError type_mismatch(int column) const;
  SqliteResult<void> check_bind(int rc) const;
  // bind_values, each text and blob copied by SQLite (SQLITE_TRANSIENT) or bound in place.
  SqliteResult<void> bind_list(std::span<const SqlValue> values, void (*keep)(void*));
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  std::weak_ptr<detail::StatementCache> home_;  // set for statements lent by prepare_cached
};

// Steps through every remaining row of `statement`, reading each with `read_row()` (a Result of
// one row), and gives the rows in order; the first failure ends the walk. The reader's error type
// takes a failed step's SqliteError (implicitly, as a store's error does).
template <typename ReadRow>
auto collect_rows(Statement& statement, ReadRow read_row)
    -> Result<std::vector<typename std::invoke_result_t<ReadRow&>::value_type>,
              typename std::invoke_result_t<ReadRow&>::error_type> {
  std::vector<typename std::invoke_result_t<ReadRow&>::value_type> rows;
  for (;;) {
    TELVO_TRY(Step step, statement.step());
    if (step == Step::Done) return rows;
    TELVO_TRY(auto row, read_row());
    rows.push_back(std::move(row));
  }
}

// SQLite's name of a value type as error texts show it: "Integer", "Real", "Text", "Blob", "Null".
std::string_view column_type_label(ColumnType type);
// "Invalid column type Text at index: 2, name: revision" for the current row's `column`.
std::string column_type_error_text(const Statement& statement, int column);

class Connection {
 public:
  // Opens `path` (a file name, or a "file:" URI when flags.uri is set).
  static SqliteResult<Connection> open(const std::string& path, OpenFlags flags = {});

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool is_open() const { return db_ != nullptr; }
  // Finalises cached statements and closes. Closing twice is a no-op.
  SqliteResult<void> close();

  // Runs a script of zero or more statements, discarding their rows.
  SqliteResult<void> exec(std::string_view sql);
  SqliteResult<Statement> prepare(std::string_view sql);
  // Lends a prepared statement kept for reuse; it goes back (reset, bindings cleared) when the
  // Statement is destroyed. A statement that is lent out is never lent twice; a second concurrent
  // use of the same SQL gets a fresh one. For SQL text fixed in the program only.
  SqliteResult<Statement> prepare_cached(std::string_view sql);
  // The cached statement of `sql` with `values` bound (bind_all), ready to step.
  template <typename... Values>
  SqliteResult<Statement> query(std::string_view sql, const Values&... values) {
    TELVO_TRY(Statement statement, prepare_cached(sql));
    TELVO_TRY_VOID(statement.bind_all(values...));
    return statement;
  }
  // Runs the cached statement of `sql` with `values` bound for its effect (rows it gives are
  // discarded) and gives the number of rows it changed.
  template <typename... Values>
  SqliteResult<std::int64_t> run(std::string_view sql, const Values&... values) {
    TELVO_TRY(Statement statement, query(sql, values...));
    TELVO_TRY_VOID(statement.execute());
    return changes();
  }

  SqliteResult<void> set_busy_timeout(std::chrono::milliseconds timeout);

  // "PRAGMA {name}" and the text of the first column of its first row, nothing when it gives no
  // row. `name` and `value` are pasted into the SQL: program constants only.
  SqliteResult<std::optional<std::string>> pragma(std::string_view name);
  SqliteResult<void> set_pragma(std::string_view name, std::string_view value);
  SqliteResult<std::int64_t> user_version();
  SqliteResult<void> set_user_version(std::int32_t version);
  // The number of tables, indexes, views and triggers of "main": 0 for a new, empty file. A file
  // at user_version 0 with objects belongs to another program and must be left untouched.
  SqliteResult<std::int64_t> schema_object_count();
  // "PRAGMA quick_check": empty when the database reads "ok", otherwise the reported problems.
  SqliteResult<std::vector<std::string>> quick_check();
  // "PRAGMA wal_checkpoint(TRUNCATE);". The row it yields is not examined; only a failure of the
  // statement is an error.
  SqliteResult<void> wal_checkpoint_truncate();

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  // True while a transaction is open (SQLite is out of autocommit mode).
  bool in_transaction() const;

  sqlite3* raw() const { return db_; }
  // The VFS file of the "main" database (SQLITE_FCNTL_FILE_POINTER), for a reader of its shared
  // memory; none when the connection is closed or SQLite gives none.
  sqlite3_file* main_database_file() const;

 private:
  explicit Connection(sqlite3* db);
  SqliteResult<Statement> prepare_one(std::string_view sql, bool persistent);

  sqlite3* db_ = nullptr;
  std::shared_ptr<detail::StatementCache> cache_;
};

enum class TransactionKind { Immediate, Deferred };

// Opened with "BEGIN IMMEDIATE" (or "BEGIN DEFERRED"). Destroyed or rolled back without a
// successful commit(), it issues "ROLLBACK" only while the connection is still inside a
// transaction, since SQLite may itself have ended it (an ON CONFLICT ROLLBACK, some I/O errors).
class Transaction {
 public:
  static SqliteResult<Transaction> begin(Connection& db,
                                         TransactionKind kind = TransactionKind::Immediate);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // "COMMIT". On failure the transaction is rolled back (when still open) and the COMMIT's
  // error returned.
  SqliteResult<void> commit();
  void rollback();

 private:
  explicit Transaction(Connection& db) : db_(&db) {}
  Connection* db_;
};

struct BackupOptions {
  int pages_per_step = 1024;
  std::chrono::milliseconds retry_sleep{20};      // after a BUSY or LOCKED step
  std::chrono::milliseconds time_limit{120'000};  // checked before each step
};

struct BackupError {
  bool timed_out = false;  // the time limit passed; `sqlite` is then empty
  SqliteError sqlite;
};

// Online backup of `source`'s "main" database into `destination`'s "main" database.
Result<void, BackupError> backup_database(Connection& source, Connection& destination,
                                          const BackupOptions& options = {});

}  // namespace telvo::core
