// Opening the library database: directories, connection settings, the migration fences from
// every older version, refusal of newer and foreign files without change, the catalog revision,
// the error texts and the transaction and poisoning rules every operation follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bdl_store/bdl_migrations.hpp"
#include "bdl_store/store_internal.hpp"
#include "bdl_test_support.hpp"
#include "support/not_utf8_path.hpp"
#include "support/special_files.hpp"
#include "support/system_limits.hpp"

namespace telvo::bdl_store::test {
namespace {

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

// A file as this program's earlier versions left it: migrations below `version` applied.
void make_store_at_version(const std::filesystem::path& path, int version) {
  core::Connection db = open_raw(path);
  exec_sql(db, "BEGIN");
  for (int i = 0; i < version; ++i) exec_sql(db, std::string(bdl_migration_texts()[i]));
  exec_sql(db, "PRAGMA user_version = " + std::to_string(version));
  exec_sql(db, "COMMIT");
}

std::vector<std::string> schema_of(const std::filesystem::path& path) {
  core::Connection db = open_raw(path);
  std::vector<std::string> schema;
  auto statement = db.prepare(
      "SELECT type || ' ' || name || ': ' || COALESCE(sql, '') "
      "FROM sqlite_schema ORDER BY type, name");
  while (*statement->step() == core::Step::Row) schema.push_back(*statement->read_text(0));
  return schema;
}

// The format_version a store has after the migrations below `version`.
std::string format_at(int version) {
  static const char* kFormats[] = {"",    "0.1", "0.2", "0.3", "0.3", "0.4",
                                   "0.5", "0.6", "0.7", "0.8", "0.9", "0.10"};
  return kFormats[version];
}

TEST(BdlStoreOpen, CreatesMissingDirectoriesAndMigratesAFreshFile) {
  testing::TempDir dir;
  const auto path = dir / "a" / "b" / "bdl.db";
  auto store = open_bdl_store_at_startup(path);
  ASSERT_TRUE(store.has_value()) << store.error().to_string();
  EXPECT_EQ((*store)->path(), path);
  core::Connection db = open_raw(path);
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), 12);
  EXPECT_EQ(query_text(db, "SELECT value FROM bdl_meta WHERE key = 'format_version'"), "0.11");
  EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_text(db, "SELECT group_concat(key) FROM bdl_meta"), "format_version");
}

TEST(BdlStoreOpen, MigratesEveryOlderVersionToTheCurrentSchema) {
  testing::TempDir fresh_dir;
  ASSERT_TRUE(open_bdl_store(fresh_dir / "bdl.db").has_value());
  const std::vector<std::string> fresh_schema = schema_of(fresh_dir / "bdl.db");

  for (int version = 0; version < 12; ++version) {
    SCOPED_TRACE("user_version " + std::to_string(version));
    testing::TempDir dir;
    const auto path = dir / "bdl.db";
    make_store_at_version(path, version);
    {
      core::Connection db = open_raw(path);
      if (version >= 1) {
        EXPECT_EQ(query_text(db, "SELECT value FROM bdl_meta WHERE key = 'format_version'"),
                  format_at(version));
        exec_sql(db,
                 "INSERT INTO products (product_id, native_product_id, source_url, status, "
                 "content_hash, observed_at, processor_version) VALUES "
                 "('booth:1', '1', 'u', 'complete', 'h', 'T1', 'p')");
      }
      if (version == 1) {
        exec_sql(db,
                 "INSERT INTO compatibility_observations (observation_id, product_id, raw_quote, "
                 "source_span, confirmed_by_human, observed_at) VALUES "
                 "(7, 'booth:1', 'a', 'body', 0, 't'), (9, 'booth:1', 'b', 'subproduct_name', 1, "
                 "'t'), (11, 'booth:1', 'c', 'image', 0, 't')");
      }
      if (version >= 3) {
        exec_sql(db,
                 "INSERT INTO products (product_id, native_product_id, source_url, status, "
                 "content_hash, observed_at, processor_version, library_type) VALUES "
                 "('booth:2', '2', 'u', 'complete', 'h', 'T2', 'p', 'gifts')");
      }
    }
    auto store = open_bdl_store(path);
    ASSERT_TRUE(store.has_value()) << store.error().to_string();
    store->reset();

    core::Connection db = open_raw(path);
    EXPECT_EQ(query_int(db, "PRAGMA user_version"), 12);
    EXPECT_EQ(query_text(db, "SELECT value FROM bdl_meta WHERE key = 'format_version'"), "0.11");
    EXPECT_EQ(schema_of(path), fresh_schema);
    if (version >= 1) {
      EXPECT_EQ(query_int(db, "SELECT count(*) FROM products"), version >= 3 ? 2 : 1);
    }
    if (version == 1) {
      EXPECT_EQ(query_text(db,
                           "SELECT group_concat(observation_id || source_span || "
                           "confirmed_by_human, ',') FROM compatibility_observations"),
                "7body0,9subproduct_name1,11image0");
    }
    // The membership seed runs only for stores that did not have the memberships yet.
    if (version >= 3 && version <= 5) {
      EXPECT_EQ(query_text(db,
                           "SELECT group_concat(product_id || ' ' || library_type || ' ' || "
                           "first_seen_at || ' ' || last_seen_at) "
                           "FROM product_library_memberships"),
                "booth:2 gifts T2 T2");
    }
  }
}

TEST(BdlStoreOpen, ReopeningACurrentStoreChangesNothing) {
  testing::TempDir dir;
  const auto path = dir / "bdl.db";
  {
    auto store = open_bdl_store(path);
    ASSERT_TRUE(store.has_value());
    ASSERT_EQ(record_product_observation(**store, observation()).value_or(0), 1);
  }
  const std::string before = file_bytes(path);
  {
    auto store = open_bdl_store(path);
    ASSERT_TRUE(store.has_value());
  }
  EXPECT_EQ(file_bytes(path), before);
}

struct RefusedFile {
  std::string name;
  int version;
  std::string arrange;  // SQL run on the prepared file
  std::string error;    // the open's error text
};

TEST(BdlStoreOpen, RefusesNewerAndForeignFilesWithoutChangingThem) {
  const std::vector<RefusedFile> cases = {
      {"newer version", 12, "PRAGMA user_version = 13", "unsupported BDL format migration-13"},
      {"much newer version", 12, "PRAGMA user_version = 2147483647",
       "unsupported BDL format migration-2147483647"},
      {"current version without format", 12, "DELETE FROM bdl_meta",
       "unsupported BDL format missing"},
      {"current version, foreign format", 12,
       "UPDATE bdl_meta SET value = '1.0' WHERE key = 'format_version'",
       "unsupported BDL format 1.0"},
      {"older version, foreign format", 3,
       "UPDATE bdl_meta SET value = '0.2' WHERE key = 'format_version'",
       "unsupported BDL format 0.2"},
      {"version 10 with the format of version 9", 10,
       "UPDATE bdl_meta SET value = '0.8' WHERE key = 'format_version'",
       "unsupported BDL format 0.8"},
      {"not a database", -1, "", "BDL store failed: file is not a database"},
  };
  for (const RefusedFile& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto path = dir / "bdl.db";
    if (c.version >= 0) {
      make_store_at_version(path, c.version);
      core::Connection db = open_raw(path);
      exec_sql(db, c.arrange);
    } else {
      std::ofstream(path, std::ios::binary) << std::string(4096, 'x');
    }
    const std::string before = file_bytes(path);

    auto store = open_bdl_store(path);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().to_string(), c.error);
    EXPECT_EQ(file_bytes(path), before);
  }
}

// SQLite takes a one-byte file for an empty database, which the migration would replace: every
// file that does not begin with SQLite's header is refused unchanged, however short.
TEST(BdlStoreOpen, RefusesAShortFileThatIsNoDatabaseUnchanged) {
  for (const std::string& bytes : {std::string("x"), std::string(300, 'x')}) {
    SCOPED_TRACE(std::to_string(bytes.size()) + " bytes");
    testing::TempDir dir;
    const auto path = dir / "bdl" / "bdl.db";
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    for (const auto& open : {open_bdl_store, open_bdl_store_at_startup}) {
      auto store = open(path);
      ASSERT_FALSE(store.has_value());
      EXPECT_EQ(store.error().to_string(), "BDL store failed: file is not a database");
      EXPECT_EQ(store.error().sqlite_code, core::sqlite_code::NotADb);
    }
    EXPECT_EQ(file_bytes(path), bytes);
  }
}

// An open that fails after SQLite made the file leaves nothing of it (a file cut short would be
// taken for a new, empty database next time); a file that was there stays. The failure here: a
// folder where SQLite's rollback journal must go, so the migration cannot begin.
TEST(BdlStoreOpen, AFailedOpenRemovesTheFileItMade) {
  testing::TempDir dir;
  const auto path = dir / "bdl.db";
  std::filesystem::create_directories(dir / "bdl.db-journal");
  auto store = open_bdl_store(path);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind, BdlErrorKind::Database);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"bdl.db-journal"});
  // An empty file that was there is kept.
  std::ofstream(path, std::ios::binary).flush();
  ASSERT_FALSE(open_bdl_store(path).has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

// Another program's SQLite file (user_version 0 with schema objects) is refused before any
// write: the same bytes and no -wal, -shm or -journal file beside it.
TEST(BdlStoreOpen, RefusesAnotherProgramsDatabaseUntouched) {
  struct Case {
    const char* name;
    const char* arrange;
    int objects;
  };
  const std::vector<Case> cases = {
      {"a table", "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes(body) VALUES ('x');", 1},
      {"a table in WAL mode", "PRAGMA journal_mode = WAL; CREATE TABLE notes(a); INSERT INTO notes VALUES (1);", 1},
      {"only a view", "CREATE VIEW answer AS SELECT 42 AS value;", 1},
      {"a table named like ours", "CREATE TABLE bdl_meta (k TEXT)", 1},
      {"a table with an index", "CREATE TABLE notes(a UNIQUE);", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto path = dir / "bdl.db";
    {
      core::Connection db = open_raw(path);
      exec_sql(db, c.arrange);
    }
    const std::string before = file_bytes(path);
    auto store = open_bdl_store(path);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().to_string(),
              "unsupported BDL format of " + path.string() +
                  ": another program's SQLite database (user_version 0 with " + std::to_string(c.objects) +
                  " schema objects); left untouched");
    EXPECT_EQ(file_bytes(path), before);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"bdl.db"});
  }
}

// SQLite opens the database by name; a FIFO there would block the opening for ever.
TEST(BdlStoreOpen, RefusesASpecialFileAtOnce) {
  testing::CasesNotRun not_run;
  for (testing::SpecialFile kind : not_run.special_files()) {
    SCOPED_TRACE(testing::special_file_name(kind));
    testing::TempDir dir;
    const auto path = dir / "bdl.db";
    testing::make_special_file(path, kind);
    auto store = open_bdl_store(path);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().to_string(), "BDL store failed: " + path.string() + " is not a regular file");
  }
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

// At start-up the library database, the files SQLite keeps beside it and its folder are the data
// folder's own: a link in any of these places is refused without being followed. A link further up
// (the data folder itself reached through one) is the user's choice and stays allowed.
TEST(BdlStoreOpen, AtStartupRefusesALinkInPlaceOfTheFileOrItsFolder) {
  TELVO_SKIP_WITHOUT_SYMLINKS();
  testing::TempDir dir;
  const auto nowhere = dir / "nowhere.db";
  const auto outside = dir / "outside";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(dir / "dangling" / "bdl");
  std::filesystem::create_symlink(nowhere, dir / "dangling" / "bdl" / "bdl.db");
  std::filesystem::create_directories(dir / "folder");
  std::filesystem::create_directory_symlink(outside, dir / "folder" / "bdl");
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> cases = {  // the database, the link
      {dir / "dangling" / "bdl" / "bdl.db", dir / "dangling" / "bdl" / "bdl.db"},
      {dir / "folder" / "bdl" / "bdl.db", dir / "folder" / "bdl"},
  };
  for (const std::string suffix : {"-wal", "-shm"}) {
    const auto folder = dir / ("beside" + suffix) / "bdl";
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(nowhere, folder / ("bdl.db" + suffix));
    cases.push_back({folder / "bdl.db", folder / ("bdl.db" + suffix)});
  }
  for (const auto& [database, link] : cases) {
    SCOPED_TRACE(database.string());
    auto store = open_bdl_store_at_startup(database);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().to_string(), "BDL store failed: " + link.string() + " is not a regular file");
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(nowhere)));
  EXPECT_TRUE(std::filesystem::is_empty(outside));

  std::filesystem::create_directories(dir / "real-data");
  std::filesystem::create_directory_symlink(dir / "real-data", dir / "data");
  EXPECT_TRUE(open_bdl_store_at_startup(dir / "data" / "bdl" / "bdl.db").has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "real-data" / "bdl" / "bdl.db"));
}

TEST(BdlStoreOpen, RefusesAPathThatIsNotUnicode) {
  testing::TempDir dir;
  auto store = open_bdl_store(dir.path() / telvo::testing::path_not_utf8("bad", ".db"));
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind, BdlErrorKind::Database);
}

TEST(BdlStoreOpen, ReportsADirectoryThatCannotBeCreated) {
  testing::TempDir dir;
  std::ofstream(dir / "file") << "x";
  auto store = open_bdl_store(dir / "file" / "bdl" / "bdl.db");
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().to_string().rfind("BDL store failed: Not a directory (os error ", 0), 0u)
      << store.error().to_string();
}

class CatalogRevisionTest : public StoreTest {};

TEST_F(CatalogRevisionTest, ReadsTheStoredSequenceStrictly) {
  struct Case {
    const char* stored;  // nullptr: no row
    bool ok;
    std::optional<std::int64_t> seq;
  };
  const std::vector<Case> cases = {
      {nullptr, true, std::nullopt},
      {"+7", true, 7},
      {"-3", true, -3},
      {"41", true, 41},
      {"7 ", false, {}},
      {"abc", false, {}},
      {"", false, {}},
      {"+", false, {}},
      {"9223372036854775808", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored == nullptr ? "absent" : c.stored);
    exec_sql(raw(), "DELETE FROM bdl_meta WHERE key = 'catalog_updated_seq'");
    if (c.stored != nullptr) {
      exec_sql(raw(), "INSERT INTO bdl_meta VALUES ('catalog_updated_seq', '" +
                          std::string(c.stored) + "')");
    }
    auto revision = read_catalog_revision(store());
    if (!c.ok) {
      ASSERT_FALSE(revision.has_value());
      EXPECT_EQ(revision.error(), BdlError::corrupt_value("catalog_updated_seq", c.stored));
      continue;
    }
    ASSERT_TRUE(revision.has_value()) << revision.error().to_string();
    EXPECT_EQ(revision->health, c.seq ? CatalogHealth::Ok : CatalogHealth::Unknown);
    EXPECT_EQ(revision->revision.catalog_updated_seq, c.seq);
    EXPECT_EQ(revision->revision.dataset_revision, "0.11");
  }
}

TEST_F(CatalogRevisionTest, MissingFormatIsRefused) {
  exec_sql(raw(), "DELETE FROM bdl_meta WHERE key = 'format_version'");
  auto revision = read_catalog_revision(store());
  ASSERT_FALSE(revision.has_value());
  EXPECT_EQ(revision.error().to_string(), "unsupported BDL format missing");
}

TEST_F(CatalogRevisionTest, ObservationsAdvanceTheSequenceFromItsStoredValue) {
  EXPECT_EQ(record(observation()), 1);
  exec_sql(raw(), "UPDATE bdl_meta SET value = '41' WHERE key = 'catalog_updated_seq'");
  EXPECT_EQ(record(observation()), 42);
  EXPECT_EQ(text("SELECT value FROM bdl_meta WHERE key = 'catalog_updated_seq'"), "42");
}

TEST_F(CatalogRevisionTest, AFailureAfterBeginLeavesNoWriteAndNoOpenTransaction) {
  exec_sql(raw(), "INSERT INTO bdl_meta VALUES ('catalog_updated_seq', '9223372036854775807')");
  ProductObservation o = observation();
  o.library_type = "bought";
  auto revision = record_product_observation(store(), o);
  ASSERT_FALSE(revision.has_value());
  EXPECT_EQ(revision.error(), BdlError::corrupt_value("catalog_updated_seq", "non-integer"));
  EXPECT_EQ(text("SELECT count(*) FROM products"), "0");
  EXPECT_EQ(text("SELECT count(*) FROM product_library_memberships"), "0");
  EXPECT_EQ(text("SELECT value FROM bdl_meta WHERE key = 'catalog_updated_seq'"),
            "9223372036854775807");

  exec_sql(raw(), "UPDATE bdl_meta SET value = '1' WHERE key = 'catalog_updated_seq'");
  EXPECT_EQ(record(o), 2);
}

TEST_F(CatalogRevisionTest, AReadSnapshotKeepsItsMomentWhileTheStoreWritesAndRefusesWrites) {
  EXPECT_EQ(record(observation()), 1);
  auto snapshot = open_read_snapshot(store_);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().to_string();
  ASSERT_NE(snapshot->get(), store_.get());
  // The store's own connection stays free: a write commits while the snapshot is open.
  EXPECT_EQ(record(observation()), 2);
  auto seen = read_catalog_revision(**snapshot);
  ASSERT_TRUE(seen.has_value()) << seen.error().to_string();
  EXPECT_EQ(seen->revision.catalog_updated_seq, 1);
  EXPECT_FALSE(record_product_observation(**snapshot, observation()).has_value());
  snapshot->reset();
  // The connection goes back for the next snapshot, which sees the write.
  auto next = open_read_snapshot(store_);
  ASSERT_TRUE(next.has_value()) << next.error().to_string();
  EXPECT_EQ(read_catalog_revision(**next)->revision.catalog_updated_seq, 2);
}

TEST_F(CatalogRevisionTest, APoisonedConnectionEndsEveryLaterOperation) {
  try {
    auto locked = lock_store(store());
    ASSERT_TRUE(locked.has_value());
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto revision = read_catalog_revision(store());
  ASSERT_FALSE(revision.has_value());
  EXPECT_EQ(revision.error().to_string(), "BDL store failed: SQLite connection poisoned");
  auto recorded = record_product_observation(store(), observation());
  ASSERT_FALSE(recorded.has_value());
  EXPECT_EQ(recorded.error().to_string(), "BDL store failed: SQLite connection poisoned");
}

}  // namespace
}  // namespace telvo::bdl_store::test
