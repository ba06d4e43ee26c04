// Opening and migrating the task database: connection settings, the schema, the user_version
// fences and the format check.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/utf16.hpp"
#include "orchestrator/tasks/sqlite_task_store_rows.hpp"
#include "support/special_files.hpp"
#include "support/system_limits.hpp"
#include "task_test_support.hpp"

namespace telvo::orchestrator {
namespace {

using test::exec;
using test::open_store;
using test::query_int;
using test::query_text;
using test::new_row;
using test::raw_connection;

class TaskStoreOpen : public ::testing::Test {
 protected:
  telvo::testing::TempDir dir;
  std::filesystem::path db_path = dir / "nested/deeper/tasks.db";
};

TEST_F(TaskStoreOpen, CreatesFolderAndCurrentSchemaWithOneFormatRow) {
  auto store = open_store(db_path);
  ASSERT_TRUE(store);
  ASSERT_TRUE(std::filesystem::is_regular_file(db_path));
  auto db = raw_connection(db_path);
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), 2);
  for (const char* table : {"telvo_metadata", "tasks", "task_events", "command_idempotency",
                            "project_lease_generations", "project_mutation_leases",
                            "production_domain_records"}) {
    EXPECT_EQ(query_int(db, std::string("SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' "
                                        "AND name = '") + table + "'"), 1) << table;
    EXPECT_EQ(query_int(db, std::string("SELECT strict FROM pragma_table_list WHERE name = '") + table + "'"), 1)
        << table << " is STRICT";
  }
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'index' AND name IN "
                          "('task_events_after_revision', 'idx_domain_records_task')"), 2);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM telvo_metadata"), 1);
  EXPECT_EQ(query_text(db, "SELECT value FROM telvo_metadata WHERE key = 'format_version'"), "0.1");
  EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
}

// A user folder named outside ASCII (a Japanese user name, say) holds the database under that
// very name, not under the name's spelling in some code page.
TEST_F(TaskStoreOpen, FolderNamedOutsideAsciiHoldsTheDatabaseUnderItsOwnName) {
  const std::filesystem::path path = dir.path() / core::path_from_utf8("\u30e6\u30fc\u30b6\u30fc") / "tasks.db";
  {
    auto store = open_task_store(path);
    ASSERT_TRUE(store) << store.error().to_string();
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  std::vector<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::filesystem::path>{path.parent_path().filename()});
}

TEST_F(TaskStoreOpen, StoreConnectionEnforcesForeignKeysAndWritesDurably) {
  auto store = open_store(db_path);
  ASSERT_TRUE(store);
  auto locked = store_internals(*store).lock();
  ASSERT_TRUE(locked);
  EXPECT_EQ(query_int((*locked)->db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(query_int((*locked)->db, "PRAGMA synchronous"), 2);  // FULL
  EXPECT_EQ(query_int((*locked)->db, "PRAGMA busy_timeout"), 5000);
}

TEST_F(TaskStoreOpen, LevelOneFileGainsDomainRecordsAndKeepsItsTasks) {
  {
    auto store = open_store(db_path);
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store).insert_task_with_accepted_event(test::new_row("t-1")));
  }
  {
    auto db = raw_connection(db_path);
    exec(db, "DROP INDEX idx_domain_records_task; DROP TABLE production_domain_records; "
             "PRAGMA user_version = 1;");
  }
  auto store = open_store(db_path);
  ASSERT_TRUE(store);
  auto db = raw_connection(db_path);
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), 2);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM sqlite_schema WHERE name IN "
                          "('production_domain_records', 'idx_domain_records_task')"), 2);
  auto task = store->load_task("t-1");
  ASSERT_TRUE(task && *task);
}

TEST_F(TaskStoreOpen, LevelTwoFileRunsNoSchemaStatement) {
  ASSERT_TRUE(open_store(db_path));
  {
    // Were a migration step to run again, it would recreate this table.
    auto db = raw_connection(db_path);
    exec(db, "DROP INDEX idx_domain_records_task; DROP TABLE production_domain_records;");
  }
  ASSERT_TRUE(open_store(db_path));
  auto db = raw_connection(db_path);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'production_domain_records'"), 0);
}

struct FenceCase {
  const char* name;
  const char* damage;  // run on a current file before reopening
  const char* format;  // the UnsupportedFormat text expected
  friend void PrintTo(const FenceCase& c, std::ostream* os) { *os << c.name; }
};

class TaskStoreFence : public TaskStoreOpen, public ::testing::WithParamInterface<FenceCase> {};

TEST_P(TaskStoreFence, RefusesFileItCannotServe) {
  ASSERT_TRUE(open_store(db_path));
  {
    auto db = raw_connection(db_path);
    exec(db, GetParam().damage);
  }
  auto store = open_task_store(db_path);
  ASSERT_FALSE(store);
  ASSERT_TRUE(store.error().is<TaskStoreError::UnsupportedFormat>()) << store.error().to_string();
  EXPECT_EQ(store.error().to_string(), std::string("unsupported SQLite task format ") + GetParam().format);
}

INSTANTIATE_TEST_SUITE_P(
    Fences, TaskStoreFence,
    ::testing::Values(
        FenceCase{"LaterLevel", "PRAGMA user_version = 3", "migration-3"},
        // The level is checked first: a later level is refused without reading the metadata.
        FenceCase{"LaterLevelWithoutMetadata", "DROP TABLE telvo_metadata; PRAGMA user_version = 7",
                  "migration-7"},
        FenceCase{"NegativeLevel", "PRAGMA user_version = -1", "migration--1"},
        FenceCase{"MissingFormatRow", "DELETE FROM telvo_metadata WHERE key = 'format_version'", "missing"},
        FenceCase{"OtherFormat", "UPDATE telvo_metadata SET value = '0.2' WHERE key = 'format_version'",
                  "0.2"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Another program's SQLite file at the task database path is refused before any write: the same
// bytes, no -wal, -shm or -journal file beside it, and the file opens once it is empty again.
TEST_F(TaskStoreOpen, ForeignDatabaseIsRefusedUntouched) {
  struct Case {
    const char* name;
    const char* arrange;  // run on a fresh file by another program
    const char* error;    // the expected text; empty for the foreign-database refusal
  };
  const std::vector<Case> cases = {
      {"a table", "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes(body) VALUES ('x');", ""},
      {"a table in WAL mode", "PRAGMA journal_mode = WAL; CREATE TABLE notes(a); INSERT INTO notes VALUES (1);", ""},
      {"only a view", "CREATE VIEW answer AS SELECT 42 AS value;", ""},
      {"a table named like ours", "CREATE TABLE tasks(x);", ""},
      {"a level this program writes without our metadata", "PRAGMA user_version = 1; CREATE TABLE notes(a);",
       "SQLite task store failed: no such table: telvo_metadata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    telvo::testing::TempDir folder;
    const auto path = folder / "tasks.db";
    {
      auto db = raw_connection(path);
      exec(db, c.arrange);
    }
    const std::string before = file_bytes(path);
    auto store = open_task_store(path);
    ASSERT_FALSE(store);
    if (*c.error == '\0') {
      ASSERT_TRUE(store.error().is<TaskStoreError::UnsupportedFormat>()) << store.error().to_string();
      EXPECT_EQ(store.error().to_string().rfind("unsupported SQLite task format of " + path.string() +
                                                    ": another program's SQLite database (user_version 0 with ",
                                                0),
                0u)
          << store.error().to_string();
    } else {
      EXPECT_EQ(store.error().to_string(), c.error);
    }
    EXPECT_EQ(file_bytes(path), before);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"tasks.db"});
  }
}

// SQLite opens the database by name; a FIFO there would block the opening for ever.
TEST_F(TaskStoreOpen, SpecialFileIsRefusedAtOnce) {
  telvo::testing::CasesNotRun not_run;
  for (telvo::testing::SpecialFile kind : not_run.special_files()) {
    SCOPED_TRACE(telvo::testing::special_file_name(kind));
    telvo::testing::TempDir folder;
    const auto path = folder / "tasks.db";
    telvo::testing::make_special_file(path, kind);
    auto store = open_task_store(path);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().to_string(), "SQLite task store failed: " + path.string() + " is not a regular file");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"tasks.db"});
  }
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST_F(TaskStoreOpen, FileThatIsNoDatabaseIsADatabaseError) {
  std::filesystem::create_directories(db_path.parent_path());
  {
    std::ofstream f(db_path, std::ios::binary);
    ASSERT_TRUE(f);
    f << "this is not a database file, only text that is long enough to be read";
  }
  auto store = open_task_store(db_path);
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().is<TaskStoreError::Database>());
  EXPECT_EQ(store.error().to_string().rfind("SQLite task store failed: ", 0), 0u);
}

// A file with bytes that do not begin with SQLite's header is refused before any write, however
// short (SQLite itself takes a one-byte file on Linux for an empty database); only an empty file is
// a new task database.
TEST_F(TaskStoreOpen, ShortFilesThatAreNoDatabaseAreRefusedUntouched) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"one byte", "x"},
      {"one zero byte", std::string(1, '\0')},
      {"the header's first bytes only", std::string("SQLite format 3")},
      {"a few hundred bytes", std::string(300, 'x')},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    telvo::testing::TempDir folder;
    const auto path = folder / "tasks.db";
    {
      std::ofstream(path, std::ios::binary) << bytes;
    }
    auto store = open_task_store(path);
    ASSERT_FALSE(store);
    ASSERT_TRUE(store.error().is<TaskStoreError::Database>()) << store.error().to_string();
    EXPECT_EQ(store.error().to_string(), "SQLite task store failed: file is not a database");
    EXPECT_EQ(store.error().get_if<TaskStoreError::Database>()->sqlite_code, core::sqlite_code::NotADb);
    EXPECT_EQ(file_bytes(path), bytes);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"tasks.db"});
  }
  telvo::testing::TempDir folder;
  const auto empty = folder / "tasks.db";
  {
    std::ofstream touch(empty, std::ios::binary);
  }
  auto store = open_task_store(empty);
  ASSERT_TRUE(store) << store.error().to_string();
  ASSERT_TRUE((*store)->insert_task_with_accepted_event(new_row("t-1")));
  EXPECT_EQ((*store)->list_all_tasks()->size(), 1u);
}

TEST_F(TaskStoreOpen, FolderThatCannotBeMadeIsADatabaseErrorWithTheOsText) {
  std::filesystem::create_directories(dir.path());
  {
    std::ofstream f(dir / "plain-file", std::ios::binary);
    ASSERT_TRUE(f);
  }
  auto store = open_task_store(dir / "plain-file/sub/tasks.db");
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().is<TaskStoreError::Database>());
  EXPECT_NE(store.error().to_string().find("(os error"), std::string::npos) << store.error().to_string();
}

TEST_F(TaskStoreOpen, OperationsAfterAHolderFailedEndWithThePoisonMessage) {
  auto store = open_store(db_path);
  ASSERT_TRUE(store);
  try {
    auto locked = store_internals(*store).lock();
    ASSERT_TRUE(locked);
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  auto loaded = store->load_task("t-1");
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().is<TaskStoreError::InvariantBreak>());
  EXPECT_EQ(loaded.error().to_string(), "SQLite connection poisoned");
  EXPECT_FALSE(store->insert_task_with_accepted_event(test::new_row("t-2")));
}

TEST(TaskStoreErrorText, EveryVariantDisplaysItsFixedText) {
  struct Case {
    TaskStoreError error;
    const char* text;
  };
  const Case cases[] = {
      {TaskStoreError::Database{"disk I/O error"}, "SQLite task store failed: disk I/O error"},
      {TaskStoreError::Json{"expected value at line 1 column 1"},
       "SQLite task JSON failed: expected value at line 1 column 1"},
      {TaskStoreError::UnsupportedFormat{"migration-3"}, "unsupported SQLite task format migration-3"},
      {TaskStoreError::RevisionConflict{"t-1", 3}, "task t-1 no longer has expected revision 3"},
      {TaskStoreError::UnknownTask{"t-1"}, "unknown task t-1"},
      {TaskStoreError::TerminalTask{"t-1"}, "task t-1 is terminal"},
      {TaskStoreError::InvalidTransition{"t-1", TaskState::queued, TaskState::running},
       "task t-1 cannot transition from queued to running"},
      {TaskStoreError::IdempotencyConflict{"task.startDemo", "k-1"},
       "idempotency key k-1 was reused for a different task.startDemo request"},
      {TaskStoreError::LeaseHeld{"sha256:ab", "provider-1", 4, true},
       "project sha256:ab is held by provider-1 at generation 4 (recovery required: true)"},
      {TaskStoreError::LeaseFenceMismatch{"sha256:ab", 2}, "project sha256:ab no longer has lease generation 2"},
      {TaskStoreError::LeaseInspectionRequired{"sha256:ab"},
       "project sha256:ab requires inspection before lease release or takeover"},
      {TaskStoreError::CorruptValue{"task state", "done"}, "invalid persisted task state: done"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

}  // namespace
}  // namespace telvo::orchestrator
