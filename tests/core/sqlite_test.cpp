#include "core/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/sqlite_file.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::core {
namespace {

using namespace std::chrono_literals;

Connection open_db(const std::filesystem::path& path, OpenFlags flags = {}) {
  auto db = Connection::open(path.string(), flags);
  EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message);
  return std::move(db).value();
}

void must(const SqliteResult<void>& r) {
  ASSERT_TRUE(r.has_value()) << r.error().message;
}

std::int64_t count_rows(Connection& db, const std::string& table) {
  auto st = db.prepare("SELECT count(*) FROM " + table);
  EXPECT_TRUE(st.has_value());
  EXPECT_EQ(*st->step(), Step::Row);
  return *st->read_int64(0);
}

// Records every statement text the connection runs.
struct StatementLog {
  std::vector<std::string> statements;
  void attach(Connection& db) {
    sqlite3_trace_v2(
        db.raw(), SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void* stmt, void*) {
          static_cast<StatementLog*>(ctx)->statements.push_back(
              sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
          return 0;
        },
        this);
  }
  bool ran(const std::string& sql) const {
    for (const auto& s : statements) {
      if (s == sql) return true;
    }
    return false;
  }
};

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override { must(db_.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT NOT NULL UNIQUE)")); }
  testing::TempDir dir_;
  Connection db_ = open_db(dir_ / "main.db");
};

// ---------------------------------------------------------------------------------------------
// Binding and reading

TEST_F(SqliteTest, BindsAndReadsEveryType) {
  must(db_.exec("CREATE TABLE v(i INTEGER, f REAL, s TEXT, b BLOB, n)"));
  const std::string text("a\0b \xE3\x81\x82", 6);
  const std::vector<std::uint8_t> blob{0x00, 0xff, 0x10};
  const std::int64_t big = std::numeric_limits<std::int64_t>::min();
  {
    auto st = db_.prepare("INSERT INTO v VALUES (?1, ?2, ?3, ?4, ?5)");
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->parameter_count(), 5);
    must(st->bind_int64(1, big));
    must(st->bind_double(2, -0.5));
    must(st->bind_text(3, text));
    must(st->bind_blob(4, blob));
    must(st->bind_null(5));
    must(st->execute());
    st->reset();
    must(st->bind_int64(1, std::numeric_limits<std::int64_t>::max()));
    must(st->bind_blob(4, std::span<const std::uint8_t>()));  // empty blob stays a blob
    must(st->bind_null(3));
    must(st->bind_int64(5, 7));
    must(st->execute());
  }
  auto st = db_.prepare("SELECT i, f, s, b, n FROM v ORDER BY rowid");
  ASSERT_TRUE(st.has_value());
  ASSERT_EQ(*st->step(), Step::Row);
  EXPECT_EQ(st->column_name(2), "s");
  EXPECT_EQ(st->column_type(0), ColumnType::Integer);
  EXPECT_EQ(st->column_type(1), ColumnType::Float);
  EXPECT_EQ(st->column_type(2), ColumnType::Text);
  EXPECT_EQ(st->column_type(3), ColumnType::Blob);
  EXPECT_EQ(st->column_type(4), ColumnType::Null);
  EXPECT_EQ(*st->read_int64(0), big);
  EXPECT_EQ(sqlite3_column_double(st->raw(), 1), -0.5);
  EXPECT_EQ(*st->read_text(2), text);
  EXPECT_EQ(*st->read_blob(3), blob);
  EXPECT_EQ(*st->read_optional_int64(4), std::nullopt);
  EXPECT_EQ(*st->read_optional_text(2), text);

  ASSERT_EQ(*st->step(), Step::Row);
  EXPECT_EQ(*st->read_int64(0), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(st->column_type(3), ColumnType::Blob);
  EXPECT_TRUE(st->read_blob(3)->empty());
  EXPECT_EQ(*st->read_optional_text(2), std::nullopt);
  EXPECT_EQ(*st->read_optional_int64(4), 7);
  EXPECT_EQ(*st->step(), Step::Done);
}

TEST_F(SqliteTest, BindingAnUnknownIndexFails) {
  auto st = db_.prepare("INSERT INTO t(v) VALUES (?1)");
  ASSERT_TRUE(st.has_value());
  auto by_index = st->bind_int64(2, 1);
  ASSERT_FALSE(by_index.has_value());
  EXPECT_EQ(by_index.error().code, sqlite_code::Range);
}

TEST_F(SqliteTest, BindAllBindsInOrderWithNullsForEmptyOptionals) {
  must(db_.exec("CREATE TABLE v(i INTEGER, f REAL, s TEXT, o TEXT, n INTEGER, u INTEGER)"));
  auto st = db_.prepare("INSERT INTO v VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  ASSERT_TRUE(st.has_value());
  const std::optional<std::string> present("kept");
  must(st->bind_all(std::int64_t{-3}, 0.25, std::string("text"), present, std::nullopt,
                    std::optional<std::int64_t>()));
  must(st->execute());

  auto row = db_.prepare("SELECT i, f, s, o, n, u FROM v");
  ASSERT_TRUE(row.has_value());
  ASSERT_EQ(*row->step(), Step::Row);
  EXPECT_EQ(*row->read_int64(0), -3);
  EXPECT_EQ(sqlite3_column_double(row->raw(), 1), 0.25);
  EXPECT_EQ(*row->read_text(2), "text");
  EXPECT_EQ(*row->read_text(3), "kept");
  EXPECT_EQ(row->column_type(4), ColumnType::Null);
  EXPECT_EQ(row->column_type(5), ColumnType::Null);
}

TEST_F(SqliteTest, BindAllTakesExactlyOneValuePerParameter) {
  auto st = db_.prepare("SELECT ?1, ?2");
  ASSERT_TRUE(st.has_value());
  for (auto bound : {st->bind_all("only one"), st->bind_all("a", "b", "one too many")}) {
    ASSERT_FALSE(bound.has_value());
    EXPECT_EQ(bound.error().code, sqlite_code::Range);
  }
  ASSERT_EQ(*st->step(), Step::Row);
  EXPECT_EQ(st->column_type(0), ColumnType::Null);  // a refused list binds nothing
  st->reset();
  must(st->bind_all("a", std::int64_t{2}));
  ASSERT_EQ(*st->step(), Step::Row);
  EXPECT_EQ(*st->read_text(0), "a");
}

// Values bound in place are the statement's until it is unbound: the same rows as copied values,
// the same refusal of another count, and NULL after unbind().
TEST_F(SqliteTest, ValuesBoundInPlaceWriteAsCopiedOnesUntilUnbound) {
  must(db_.exec("CREATE TABLE p(s TEXT, b BLOB, o TEXT, i INTEGER)"));
  auto st = db_.prepare("INSERT INTO p VALUES (?1, ?2, ?3, ?4)");
  ASSERT_TRUE(st.has_value());
  const std::string text = "in place";
  const std::vector<std::uint8_t> empty_blob;
  const std::optional<std::string> absent;
  const auto refused = st->bind_all_in_place(text, empty_blob);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, sqlite_code::Range);
  must(st->bind_all_in_place(text, empty_blob, absent, std::int64_t{7}));
  must(st->execute());
  st->reset();
  st->unbind();
  must(st->execute());

  auto rows = db_.prepare("SELECT s, typeof(b), length(b), typeof(o), i FROM p ORDER BY rowid");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(*rows->step(), Step::Row);
  EXPECT_EQ(*rows->read_text(0), "in place");
  EXPECT_EQ(*rows->read_text(1), "blob");  // an empty blob stays a blob
  EXPECT_EQ(*rows->read_int64(2), 0);
  EXPECT_EQ(*rows->read_text(3), "null");
  EXPECT_EQ(*rows->read_int64(4), 7);
  ASSERT_EQ(*rows->step(), Step::Row);
  for (int column : {0, 4}) EXPECT_EQ(rows->column_type(column), ColumnType::Null) << column;
}

TEST_F(SqliteTest, TypedReadersRefuseOtherStorageClasses) {
  auto st = db_.prepare("SELECT 'x' AS t, NULL AS n, 300 AS i, x'0001' AS b, 1.5 AS f");
  ASSERT_TRUE(st.has_value());
  ASSERT_EQ(*st->step(), Step::Row);
  EXPECT_EQ(*st->read_text(0), "x");
  EXPECT_EQ(*st->read_optional_text(1), std::nullopt);
  EXPECT_EQ(*st->read_optional_text(0), std::optional<std::string>("x"));
  EXPECT_EQ(*st->read_int64(2), 300);
  EXPECT_EQ(*st->read_optional_int64(1), std::nullopt);
  EXPECT_EQ(*st->read_blob(3), (std::vector<std::uint8_t>{0, 1}));
  struct Refusal {
    SqliteResult<void> read;
    int code;
    std::string message;
  };
  auto drop = [](auto result) -> SqliteResult<void> {
    if (result.has_value()) return {};
    return unexpected(std::move(result).error());
  };
  const Refusal refusals[] = {
      {drop(st->read_text(1)), sqlite_code::Mismatch, "Invalid column type Null at index: 1, name: n"},
      {drop(st->read_text(2)), sqlite_code::Mismatch, "Invalid column type Integer at index: 2, name: i"},
      {drop(st->read_optional_text(3)), sqlite_code::Mismatch, "Invalid column type Blob at index: 3, name: b"},
      {drop(st->read_int64(4)), sqlite_code::Mismatch, "Invalid column type Real at index: 4, name: f"},
      {drop(st->read_optional_int64(0)), sqlite_code::Mismatch, "Invalid column type Text at index: 0, name: t"},
      {drop(st->read_blob(1)), sqlite_code::Mismatch, "Invalid column type Null at index: 1, name: n"},
  };
  for (const Refusal& r : refusals) {
    ASSERT_FALSE(r.read.has_value()) << r.message;
    EXPECT_EQ(r.read.error().code, r.code) << r.message;
    EXPECT_EQ(r.read.error().message, r.message);
  }
}

// The store dialect: query binds exactly, run gives the rows changed, collect_rows reads them all,
// and a store's error takes a failed step through its conversion from SqliteError.
struct StoreFailure {
  StoreFailure(const SqliteError& error) : text("store: " + error.message) {}
  std::string text;
};

Result<std::vector<std::string>, StoreFailure> values_of(Connection& db, std::string_view sql) {
  TELVO_TRY(Statement st, db.query(sql));
  return collect_rows(st, [&] { return st.read_text(0); });
}

TEST_F(SqliteTest, QueryRunAndCollectRowsFormTheStoreDialect) {
  EXPECT_EQ(*db_.run("INSERT INTO t(v) VALUES (?1), (?2)", "a", "b"), 2);
  EXPECT_EQ(*db_.run("UPDATE t SET v = v || ?1 WHERE v = ?2", "!", "a"), 1);
  const auto wrong_count = db_.run("INSERT INTO t(v) VALUES (?1)");
  ASSERT_FALSE(wrong_count.has_value());
  EXPECT_EQ(wrong_count.error().code, sqlite_code::Range);
  EXPECT_EQ(*values_of(db_, "SELECT v FROM t ORDER BY v"), (std::vector<std::string>{"a!", "b"}));
  const auto mismatch = values_of(db_, "SELECT id FROM t");
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().text, "store: Invalid column type Integer at index: 0, name: id");
  auto st = db_.query("SELECT v FROM t WHERE id = ?1", std::int64_t{2});
  ASSERT_TRUE(st.has_value());
  ASSERT_EQ(*st->step(), Step::Row);
  EXPECT_EQ(*st->read_text(0), "b");
}

TEST_F(SqliteTest, ColumnTypeErrorTextNamesTheFoundTypeIndexAndColumn) {
  auto st = db_.prepare("SELECT 1 AS a, 1.5 AS b, 'x' AS c, x'00' AS d, NULL AS e");
  ASSERT_TRUE(st.has_value());
  ASSERT_EQ(*st->step(), Step::Row);
  EXPECT_EQ(column_type_error_text(*st, 0), "Invalid column type Integer at index: 0, name: a");
  EXPECT_EQ(column_type_error_text(*st, 1), "Invalid column type Real at index: 1, name: b");
  EXPECT_EQ(column_type_error_text(*st, 2), "Invalid column type Text at index: 2, name: c");
  EXPECT_EQ(column_type_error_text(*st, 3), "Invalid column type Blob at index: 3, name: d");
  EXPECT_EQ(column_type_error_text(*st, 4), "Invalid column type Null at index: 4, name: e");
}

TEST_F(SqliteTest, ResetKeepsBindingsAndCountsChanges) {
  auto st = db_.prepare("INSERT INTO t(v) VALUES (?1)");
  ASSERT_TRUE(st.has_value());
  must(st->bind_text(1, "a"));
  must(st->execute());
  EXPECT_EQ(db_.last_insert_rowid(), 1);
  st->reset();
  auto again = st->execute();  // same binding, so the unique constraint fires
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().is_constraint());
  st->reset();
  must(st->bind_text(1, "b"));
  must(st->execute());
  EXPECT_EQ(db_.last_insert_rowid(), 2);
  must(db_.exec("UPDATE t SET v = v || '!'"));
  EXPECT_EQ(db_.changes(), 2);
}

// ---------------------------------------------------------------------------------------------
// Errors

TEST_F(SqliteTest, ErrorsCarryCodesAndSqliteText) {
  must(db_.exec("INSERT INTO t(v) VALUES ('a')"));
  auto dup = db_.exec("INSERT INTO t(v) VALUES ('a')");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().code, sqlite_code::Constraint);
  EXPECT_EQ(dup.error().extended_code, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_EQ(dup.error().to_string(), "UNIQUE constraint failed: t.v");

  auto syntax = db_.prepare("SELEC 1");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_EQ(syntax.error().code, sqlite_code::Error);
  EXPECT_EQ(syntax.error().message, "near \"SELEC\": syntax error");

  auto missing = db_.prepare("SELECT * FROM nowhere");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "no such table: nowhere");
}

TEST_F(SqliteTest, PrepareTakesExactlyOneStatement) {
  auto two = db_.prepare("SELECT 1; SELECT 2");
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().code, sqlite_code::Misuse);
  EXPECT_FALSE(db_.prepare("  -- nothing\n").has_value());
  EXPECT_TRUE(db_.prepare("SELECT 1; \n").has_value());
}

TEST(SqliteOpen, RefusesFilesThatAreNotDatabasesAndMissingFolders) {
  testing::TempDir dir;
  {
    std::ofstream junk(dir / "junk.db");
    junk << std::string(4096, 'x');
  }
  auto db = Connection::open((dir / "junk.db").string());
  ASSERT_TRUE(db.has_value());  // SQLite reads the header lazily
  auto read = db->user_version();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, sqlite_code::NotADb);
  EXPECT_EQ(read.error().message, "file is not a database");

  auto nowhere = Connection::open((dir / "no" / "such" / "x.db").string());
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_EQ(nowhere.error().code, sqlite_code::CantOpen);
  EXPECT_EQ(nowhere.error().message, "unable to open database file");

  auto absent_ro = Connection::open((dir / "absent.db").string(), OpenFlags::read_only_file());
  EXPECT_FALSE(absent_ro.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "absent.db"));
}

TEST(SqliteOpen, ReadOnlyConnectionsRefuseWrites) {
  testing::TempDir dir;
  {
    Connection rw = open_db(dir / "a.db");
    must(rw.exec("CREATE TABLE x(a)"));
  }
  Connection ro = open_db(dir / "a.db", OpenFlags::read_only_file());
  auto write = ro.exec("INSERT INTO x VALUES (1)");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().code, sqlite_code::ReadOnly);
}

// A file the system lets this process only read is refused when opened for writing, rather than
// opened for reading until the first write fails; opened for reading it still is. Where file
// permissions do not bind this process (root), a user they bind is asked; on Windows the
// read-only attribute stands for them.
TEST(SqliteOpen, AFileThatCannotBeWrittenIsRefusedForWriting) {
  testing::TempDir dir;
  const std::filesystem::path file = dir / "read-only.db";
  {
    Connection rw = open_db(file);
    must(rw.exec("CREATE TABLE x(a)"));
  }
  const auto opens = [&file] {
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    auto writing = open_sqlite_file(file);
    auto reading = open_sqlite_file(file, OpenFlags::read_only_file());
    return (writing.has_value() ? std::string("opened") : std::to_string(writing.error().code) + " " + writing.error().message) +
           (reading.has_value() ? " | read" : " | not read");
  };
  std::optional<std::string> answer;
  if (!testing::keeps_permission_bits()) {
    answer = opens();
    // Wine run as root lets a file with the read-only attribute be written all the same.
    if (std::fstream(file, std::ios::in | std::ios::out | std::ios::binary).is_open()) {
      std::filesystem::permissions(file, std::filesystem::perms::owner_all);
      GTEST_SKIP() << "the read-only attribute does not keep this process from writing (Wine run as root)";
    }
  } else {
    auto asked = testing::answer_where_permissions_bind(dir.path(), opens);
    if (!asked.answer) GTEST_SKIP() << asked.why_not;
    answer = asked.answer;
  }
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  EXPECT_EQ(*answer, std::to_string(sqlite_code::ReadOnly) + " attempt to write a readonly database | read");
}

TEST(SqliteOpen, UriFlagAllowsReadOnlyAttachOfAFileUri) {
  testing::TempDir dir;
  {
    Connection other = open_db(dir / "other.db");
    must(other.exec("CREATE TABLE y(a); INSERT INTO y VALUES (42)"));
  }
  OpenFlags flags;
  flags.uri = true;
  Connection db = open_db(dir / "main.db", flags);
  auto attach = db.prepare("ATTACH DATABASE ?1 AS legacy");
  ASSERT_TRUE(attach.has_value());
  must(attach->bind_text(1, "file:" + (dir / "other.db").string() + "?mode=ro"));
  must(attach->execute());
  EXPECT_EQ(count_rows(db, "legacy.y"), 1);
  EXPECT_EQ(db.exec("INSERT INTO legacy.y VALUES (1)").error().code, sqlite_code::ReadOnly);
}

// ---------------------------------------------------------------------------------------------
// Transactions

SqliteResult<void> insert_pair_then_fail(Connection& db) {
  TELVO_TRY(auto tx, Transaction::begin(db));
  TELVO_TRY_VOID(db.exec("INSERT INTO t(v) VALUES ('first')"));
  TELVO_TRY_VOID(db.exec("INSERT INTO t(v) VALUES ('first')"));  // unique violation: early exit
  return tx.commit();
}

TEST_F(SqliteTest, EarlyExitRollsBackEverythingSinceBegin) {
  StatementLog log;
  log.attach(db_);
  auto r = insert_pair_then_fail(db_);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_constraint());
  EXPECT_FALSE(db_.in_transaction());
  EXPECT_EQ(count_rows(db_, "t"), 0);
  EXPECT_TRUE(log.ran("BEGIN IMMEDIATE"));
  EXPECT_TRUE(log.ran("ROLLBACK"));
}

TEST_F(SqliteTest, CommitKeepsTheWritesAndEndsTheGuard) {
  {
    auto tx = Transaction::begin(db_);
    ASSERT_TRUE(tx.has_value());
    EXPECT_TRUE(db_.in_transaction());
    must(db_.exec("INSERT INTO t(v) VALUES ('kept')"));
    must(tx->commit());
    EXPECT_FALSE(tx->commit().has_value());  // a finished guard commits nothing
  }
  EXPECT_FALSE(db_.in_transaction());
  Connection other = open_db(dir_ / "main.db");
  EXPECT_EQ(count_rows(other, "t"), 1);
}

TEST_F(SqliteTest, NoRollbackIsIssuedAfterSqliteEndedTheTransaction) {
  must(db_.exec("INSERT INTO t(v) VALUES ('a')"));
  StatementLog log;
  log.attach(db_);
  {
    auto tx = Transaction::begin(db_, TransactionKind::Deferred);
    ASSERT_TRUE(tx.has_value());
    must(db_.exec("INSERT INTO t(v) VALUES ('b')"));
    // OR ROLLBACK makes SQLite end the transaction itself when the constraint fails.
    auto r = db_.exec("INSERT OR ROLLBACK INTO t(v) VALUES ('a')");
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(db_.in_transaction());
  }
  EXPECT_TRUE(log.ran("BEGIN DEFERRED"));
  EXPECT_FALSE(log.ran("ROLLBACK"));
  EXPECT_EQ(count_rows(db_, "t"), 1);
}

TEST_F(SqliteTest, FailedCommitRollsBackAndReportsTheCommitError) {
  // Rollback-journal mode: a reader mid-statement holds a shared lock, so COMMIT cannot take the
  // exclusive lock it needs.
  Connection reader = open_db(dir_ / "main.db");
  must(db_.exec("INSERT INTO t(v) VALUES ('a'), ('b')"));
  auto reading = reader.prepare("SELECT v FROM t");
  ASSERT_TRUE(reading.has_value());
  ASSERT_EQ(*reading->step(), Step::Row);

  must(db_.set_busy_timeout(0ms));
  auto r = [&]() -> SqliteResult<void> {
    TELVO_TRY(auto tx, Transaction::begin(db_));
    TELVO_TRY_VOID(db_.exec("INSERT INTO t(v) VALUES ('c')"));
    return tx.commit();
  }();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_busy());
  EXPECT_FALSE(db_.in_transaction());
  reading->reset();
  EXPECT_EQ(count_rows(reader, "t"), 2);
}

TEST_F(SqliteTest, BusyTimeoutWaitsForAnotherConnectionsWriteLock) {
  Connection second = open_db(dir_ / "main.db");
  must(second.set_busy_timeout(0ms));
  auto held = Transaction::begin(db_);
  ASSERT_TRUE(held.has_value());

  auto refused = Transaction::begin(second);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_busy());
  EXPECT_EQ(refused.error().message, "database is locked");

  // With a generous time-out the second writer waits until the first one commits. The first
  // needs one too: the waiting connection takes a shared lock each time it retries, and a commit
  // that meets one must wait instead of failing.
  must(second.set_busy_timeout(30s));
  must(db_.set_busy_timeout(30s));
  std::atomic<bool> committed{false};
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    must(db_.exec("INSERT INTO t(v) VALUES ('first')"));
    committed = true;
    must(held->commit());
  });
  auto waited = Transaction::begin(second);
  ASSERT_TRUE(waited.has_value()) << waited.error().message;
  EXPECT_TRUE(committed.load());
  must(second.exec("INSERT INTO t(v) VALUES ('second')"));
  must(waited->commit());
  writer.join();
  EXPECT_EQ(count_rows(db_, "t"), 2);
}

// ---------------------------------------------------------------------------------------------
// Pragmas, user_version, checkpoint

TEST_F(SqliteTest, UserVersionAndPragmas) {
  EXPECT_EQ(*db_.user_version(), 0);
  must(db_.set_user_version(2));
  EXPECT_EQ(*db_.user_version(), 2);
  must(db_.set_user_version(-1));
  EXPECT_EQ(*db_.user_version(), -1);

  must(db_.set_pragma("foreign_keys", "ON"));
  EXPECT_EQ(*db_.pragma("foreign_keys"), "1");
  EXPECT_EQ(*db_.pragma("journal_mode"), "delete");
  must(db_.set_pragma("journal_mode", "WAL"));
  EXPECT_EQ(*db_.pragma("journal_mode"), "wal");
  must(db_.set_pragma("synchronous", "FULL"));
  EXPECT_EQ(*db_.pragma("synchronous"), "2");
  // A pragma that yields no row answers nothing.
  EXPECT_EQ(*db_.pragma("optimize"), std::nullopt);
}

TEST_F(SqliteTest, WalCheckpointTruncateEmptiesTheLog) {
  must(db_.set_pragma("journal_mode", "WAL"));
  must(db_.exec("INSERT INTO t(v) VALUES ('a'), ('b')"));
  const auto wal = dir_ / "main.db-wal";
  ASSERT_GT(std::filesystem::file_size(wal), 0u);
  must(db_.wal_checkpoint_truncate());
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  Connection other = open_db(dir_ / "main.db");
  EXPECT_EQ(count_rows(other, "t"), 2);
}

// ---------------------------------------------------------------------------------------------
// Cached statements

TEST_F(SqliteTest, CachedStatementsAreReusedResetAndNeverLentTwice) {
  const std::string sql = "SELECT ?1";
  sqlite3_stmt* first_handle = nullptr;
  {
    auto first = db_.prepare_cached(sql);
    ASSERT_TRUE(first.has_value());
    first_handle = first->raw();
    must(first->bind_int64(1, 5));
    ASSERT_EQ(*first->step(), Step::Row);  // left mid-row on purpose

    auto second = db_.prepare_cached(sql);  // the first is still lent out
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second->raw(), first_handle);
  }
  auto again = db_.prepare_cached(sql);
  ASSERT_TRUE(again.has_value());
  ASSERT_EQ(*again->step(), Step::Row);
  EXPECT_EQ(again->column_type(0), ColumnType::Null);  // bindings were cleared on return

  EXPECT_FALSE(db_.prepare_cached("SELECT 1; SELECT 2").has_value());
}

TEST(SqliteCache, StatementsMayOutliveTheirConnection) {
  testing::TempDir dir;
  std::optional<Statement> cached;
  std::optional<Statement> plain;
  {
    Connection db = open_db(dir / "a.db");
    cached.emplace(std::move(db.prepare_cached("SELECT 1")).value());
    plain.emplace(std::move(db.prepare("SELECT 2")).value());
  }
  // Destroying them after the close must neither leak nor touch freed memory (ASan checks).
  EXPECT_TRUE(cached->valid());
  EXPECT_TRUE(plain->valid());
}

// ---------------------------------------------------------------------------------------------
// Backup and quick_check

void fill(Connection& db, int rows) {
  must(db.exec("CREATE TABLE big(id INTEGER PRIMARY KEY, payload TEXT)"));
  auto tx = Transaction::begin(db);
  ASSERT_TRUE(tx.has_value());
  auto st = db.prepare("INSERT INTO big(payload) VALUES (?1)");
  ASSERT_TRUE(st.has_value());
  for (int i = 0; i < rows; ++i) {
    must(st->bind_text(1, std::string(200, static_cast<char>('a' + i % 26))));
    must(st->execute());
    st->reset();
  }
  must(tx->commit());
}

// Backs up the file `source` into `destination` as the data backups do: the source opened
// read-only with a busy time-out, the destination read-write (created when missing).
Result<void, BackupError> backup_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                                      const BackupOptions& options = {},
                                      std::chrono::milliseconds source_busy_timeout = 3000ms) {
  auto from = Connection::open(source.string(), OpenFlags::read_only_file());
  if (!from) return unexpected(BackupError{false, from.error()});
  if (auto set = from->set_busy_timeout(source_busy_timeout); !set) return unexpected(BackupError{false, set.error()});
  auto to = Connection::open(destination.string());
  if (!to) return unexpected(BackupError{false, to.error()});
  return backup_database(*from, *to, options);
}

TEST(SqliteBackup, CopiesAFileThatPassesQuickCheck) {
  testing::TempDir dir;
  {
    Connection source = open_db(dir / "source.db");
    must(source.set_pragma("journal_mode", "WAL"));
    fill(source, 2000);
    must(source.set_user_version(7));
    // Rows still only in the write-ahead log are part of the copy.
    must(source.exec("INSERT INTO big(payload) VALUES ('last')"));
    BackupOptions small_steps;
    small_steps.pages_per_step = 7;
    auto copied = backup_file(dir / "source.db", dir / "copy.db", small_steps);
    ASSERT_TRUE(copied.has_value()) << copied.error().sqlite.message;
  }
  Connection copy = open_db(dir / "copy.db");
  auto check = copy.quick_check();
  ASSERT_TRUE(check.has_value());
  EXPECT_TRUE(check->empty());
  EXPECT_EQ(count_rows(copy, "big"), 2001);
  EXPECT_EQ(*copy.user_version(), 7);
}

TEST(SqliteBackup, RetriesWhileTheSourceIsLockedAndGivesUpAtTheTimeLimit) {
  testing::TempDir dir;
  Connection writer = open_db(dir / "source.db");
  fill(writer, 50);
  must(writer.exec("BEGIN EXCLUSIVE"));  // rollback-journal mode: readers are locked out

  BackupOptions options;
  options.retry_sleep = 1ms;
  options.time_limit = 100ms;
  auto timed_out = backup_file(dir / "source.db", dir / "late.db", options, 0ms);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_TRUE(timed_out.error().timed_out);

  options.time_limit = 60s;
  std::thread release([&] {
    std::this_thread::sleep_for(50ms);
    must(writer.exec("COMMIT"));
  });
  auto copied = backup_file(dir / "source.db", dir / "copy.db", options, 0ms);
  release.join();
  ASSERT_TRUE(copied.has_value()) << copied.error().sqlite.message;
  Connection copy = open_db(dir / "copy.db");
  EXPECT_EQ(count_rows(copy, "big"), 50);
}

TEST(SqliteBackup, ReportsASourceThatIsNoDatabase) {
  testing::TempDir dir;
  {
    std::ofstream junk(dir / "junk.db");
    junk << std::string(8192, 'j');
  }
  auto r = backup_file(dir / "junk.db", dir / "copy.db");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().timed_out);
  EXPECT_EQ(r.error().sqlite.code, sqlite_code::NotADb);
}

TEST(SqliteQuickCheck, ReportsDamage) {
  testing::TempDir dir;
  const auto path = dir / "damaged.db";
  {
    Connection db = open_db(path);
    fill(db, 500);
    must(db.exec("CREATE INDEX big_payload ON big(payload)"));
  }
  {
    // Scribble over a page in the middle of the file, leaving the header intact.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(std::filesystem::file_size(path) / 2));
    const std::string garbage(4096, '\x5a');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  Connection db = open_db(path);
  auto check = db.quick_check();
  // Depending on what was hit SQLite either lists the problems or fails the pragma outright.
  if (check.has_value()) {
    EXPECT_FALSE(check->empty());
  } else {
    EXPECT_EQ(check.error().code, SQLITE_CORRUPT);
  }
}

}  // namespace
}  // namespace telvo::core
