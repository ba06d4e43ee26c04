// The one-time import of an older task database: what is copied, the marker, refusals (which
// write nothing, so that the next start tries again), and the collisions that must not make every
// later start fail.
#include <gtest/gtest.h>

#include <ostream>

#include <fstream>
#include <sstream>

#include "task_test_support.hpp"

namespace telvo::orchestrator {
namespace task_store_legacy_test {

using test::exec;
using test::new_row;
using test::query_int;
using test::query_text;

constexpr const char* kT0 = "2026-01-01T00:00:00.000Z";
constexpr const char* kT1 = "2026-01-01T00:00:01.000Z";

std::string identity(char digit) { return "sha256:" + std::string(64, digit); }

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class LegacyImport : public ::testing::Test {
 protected:
  void SetUp() override {
    legacy_path = dir / "legacy.db";
    build_legacy(legacy_path);
    store = test::open_store(dir / "store/tasks.db");
    ASSERT_TRUE(store);
  }

  // Host-side tasks (environment.* and task.startDemo commands) and module tasks, with events,
  // idempotency rows, a domain record, leases and generations.
  static void build_legacy(const std::filesystem::path& path) {
    auto legacy = test::open_store(path);
    ASSERT_TRUE(legacy);
    auto accept = [&](const char* kind, const char* key, const char* task) {
      ASSERT_TRUE(legacy->accept_idempotent_command(kind, key, "fp", new_row(task, kT0), json::Value()));
    };
    accept("environment.executeDeployment", "k-env", "host-env");
    accept("Environment.other", "k-env2", "host-env2");  // LIKE ignores ASCII case
    accept("task.startDemo", "k-demo", "demo-1");
    accept("library.removeFiles", "k-lib", "mod-lib");
    ASSERT_TRUE(legacy->insert_task_with_accepted_event(new_row("mod-plain", kT1)));
    for (const char* id : {"host-env", "mod-plain"}) {
      ASSERT_TRUE(legacy->commit_task_update(id, 1, kT1, TaskUpdate::StateChanged{json::Value(), TaskState::preparing}));
    }
    ASSERT_TRUE(legacy->insert_production_domain_record("insp-1", "inspection", "mod-plain", "{}", "{}", kT0));
    ASSERT_TRUE(legacy->insert_production_domain_record("insp-host", "inspection", "host-env", "{}", "{}", kT0));
    ASSERT_TRUE(legacy->acquire_project_lease(*ProjectIdentity::parse(identity('a')), "provider-old", "mod-plain", kT0));
    ASSERT_TRUE(legacy->acquire_project_lease(*ProjectIdentity::parse(identity('b')), "provider-old", "host-env", kT0));
    ASSERT_TRUE(legacy->checkpoint_task_database());
  }

  core::Connection raw() { return test::raw_connection(dir / "store/tasks.db"); }
  std::optional<std::string> marker() {
    auto db = raw();
    return query_text(db, "SELECT value FROM telvo_metadata WHERE key = 'module_split_import_v1'");
  }
  std::vector<std::string> task_ids() {
    std::vector<std::string> ids;
    auto tasks = store->list_all_tasks();
    EXPECT_TRUE(tasks);
    if (tasks) {
      for (const auto& t : *tasks) ids.push_back(t.task_id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  void damage_legacy(const std::string& sql) {
    auto db = test::raw_connection(legacy_path);
    exec(db, sql);
  }
  // The legacy file as it was before any damage.
  void repair_legacy() {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(legacy_path.string() + suffix);
    }
    build_legacy(legacy_path);
  }
  // Every row of the store's tables, as text: what a refused import must leave as it was.
  std::string store_contents() {
    auto db = raw();
    std::string all;
    for (const char* table : {"telvo_metadata", "tasks", "task_events", "command_idempotency",
                              "production_domain_records", "project_lease_generations", "project_mutation_leases"}) {
      auto st = db.prepare(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
      if (!st) {
        ADD_FAILURE() << table << ": " << st.error().message;
        continue;
      }
      all += std::string(table) + ":\n";
      while (true) {
        auto step = st->step();
        if (!step || *step != core::Step::Row) break;
        for (int column = 0; column < sqlite3_column_count(st->raw()); ++column) {
          all += st->column_type(column) == core::ColumnType::Null ? "NULL" : telvo::testing::column_as_text(*st, column);
          all += '|';
        }
        all += '\n';
      }
    }
    return all;
  }

  telvo::testing::TempDir dir;
  std::filesystem::path legacy_path;
  std::shared_ptr<SqliteTaskStore> store;
};

TEST_F(LegacyImport, CopiesTheModuleTasksWithTheirRowsAndEveryGeneration) {
  const std::string before = read_bytes(legacy_path);
  ASSERT_TRUE(store->import_legacy_task_database(legacy_path));
  EXPECT_EQ(task_ids(), (std::vector<std::string>{"mod-lib", "mod-plain"}));
  auto events = store->list_task_events_after("mod-plain", 0);
  ASSERT_TRUE(events);
  EXPECT_EQ(events->size(), 2u);
  auto db = raw();
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM command_idempotency"), 1);
  EXPECT_EQ(query_text(db, "SELECT task_id FROM command_idempotency"), "mod-lib");
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM production_domain_records"), 1);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM project_mutation_leases"), 1);
  EXPECT_EQ(query_text(db, "SELECT project_identity FROM project_mutation_leases"), identity('a'));
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM project_lease_generations"), 2);
  EXPECT_EQ(marker(), "kelm");
  EXPECT_EQ(read_bytes(legacy_path), before) << "the legacy file is never written";
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM pragma_database_list WHERE name = 'legacy'"), 0);
}

TEST_F(LegacyImport, RunsOncePerStore) {
  ASSERT_TRUE(store->import_legacy_task_database(legacy_path));
  {
    auto legacy = test::open_store(legacy_path);
    ASSERT_TRUE(legacy->insert_task_with_accepted_event(new_row("mod-late", kT1)));
  }
  ASSERT_TRUE(store->import_legacy_task_database(legacy_path));
  EXPECT_EQ(task_ids(), (std::vector<std::string>{"mod-lib", "mod-plain"}));
}

TEST_F(LegacyImport, MissingEmptyOrOwnPathDoesNothing) {
  for (const std::filesystem::path& p : {dir / "absent.db", std::filesystem::path(), dir / "store/tasks.db",
                                         dir / "store"}) {
    ASSERT_TRUE(store->import_legacy_task_database(p)) << p;
  }
  EXPECT_FALSE(marker());
  EXPECT_TRUE(task_ids().empty());
}

TEST_F(LegacyImport, PathWithUriCharactersIsEscaped) {
  // Windows allows no '?' in a file name: there the name has the other URI characters only.
  const bool names_take_question_marks = std::filesystem::path::preferred_separator == '/';
  const auto odd = dir / (names_take_question_marks ? "we%ird?na#me.db" : "we%ird na#me.db");
  std::filesystem::copy_file(legacy_path, odd);
  ASSERT_TRUE(store->import_legacy_task_database(odd));
  EXPECT_EQ(marker(), "kelm");
  EXPECT_EQ(task_ids().size(), 2u);
  if (!names_take_question_marks) GTEST_SKIP() << "this system allows no '?' in a file name";
}

struct RefusalCase {
  const char* name;
  const char* damage;
  const char* error;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class LegacyImportRefused : public LegacyImport, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LegacyImportRefused, WritesNothingAndIsTriedAgainUntilTheFileIsFixed) {
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("own-1", kT0)));
  const std::string before = store_contents();
  damage_legacy(GetParam().damage);
  for (int start = 0; start < 2; ++start) {
    auto refused = store->import_legacy_task_database(legacy_path);
    ASSERT_FALSE(refused) << "start " << start;
    EXPECT_EQ(refused.error().to_string(), GetParam().error);
    EXPECT_FALSE(marker());
    EXPECT_EQ(store_contents(), before);
  }
  repair_legacy();
  ASSERT_TRUE(store->import_legacy_task_database(legacy_path));
  EXPECT_EQ(marker(), "kelm");
  EXPECT_EQ(task_ids(), (std::vector<std::string>{"mod-lib", "mod-plain", "own-1"}));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, LegacyImportRefused,
    ::testing::Values(
        RefusalCase{"OtherFormat", "UPDATE telvo_metadata SET value = '0.2' WHERE key = 'format_version'",
                    "unsupported SQLite task format 0.2"},
        RefusalCase{"EarlierLevel", "PRAGMA user_version = 1", "unsupported SQLite task format legacy-migration-1"},
        RefusalCase{"NoMetadata", "DROP TABLE telvo_metadata",
                    "SQLite task store failed: no such table: legacy.telvo_metadata"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LegacyImport, FileThatIsNoDatabaseFailsEveryTimeUntilItIsOne) {
  const auto junk = dir / "junk.db";
  {
    std::ofstream out(junk, std::ios::binary);
    out << std::string(4096, 'x');
  }
  const std::string before = store_contents();
  for (int start = 0; start < 2; ++start) {
    auto refused = store->import_legacy_task_database(junk);
    ASSERT_FALSE(refused) << "start " << start;
    EXPECT_TRUE(refused.error().is<TaskStoreError::Database>()) << refused.error().to_string();
    EXPECT_EQ(store_contents(), before);
  }
  // Removed first: mingw's libstdc++ refuses to overwrite with copy_file.
  std::filesystem::remove(junk);
  std::filesystem::copy_file(legacy_path, junk);
  ASSERT_TRUE(store->import_legacy_task_database(junk));
  EXPECT_EQ(marker(), "kelm");
  EXPECT_EQ(task_ids(), (std::vector<std::string>{"mod-lib", "mod-plain"}));
}

// Earlier versions recorded a refused import as "failed: ..." and never tried again. That import
// copied nothing, so the marker counts as none: a refusal leaves it as it is, a success replaces it.
TEST_F(LegacyImport, AFailedMarkerOfAnEarlierVersionIsTriedAgain) {
  {
    auto db = raw();
    exec(db, "INSERT INTO telvo_metadata(key, value) VALUES ('module_split_import_v1', "
             "'failed: SQLite task store failed: file is not a database')");
  }
  damage_legacy("PRAGMA user_version = 1");
  ASSERT_FALSE(store->import_legacy_task_database(legacy_path));
  EXPECT_EQ(marker(), "failed: SQLite task store failed: file is not a database");
  EXPECT_TRUE(task_ids().empty());
  repair_legacy();
  ASSERT_TRUE(store->import_legacy_task_database(legacy_path));
  EXPECT_EQ(marker(), "kelm");
  EXPECT_EQ(task_ids(), (std::vector<std::string>{"mod-lib", "mod-plain"}));
}

TEST_F(LegacyImport, EventIdsAlreadyTakenInTheStoreGetNewIds) {
  // The store's own journal already uses the event ids that the legacy rows carry.
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("own-1", kT0)));
  ASSERT_TRUE(store->commit_task_update("own-1", 1, kT1, TaskUpdate::StateChanged{json::Value(), TaskState::preparing}));
  ASSERT_TRUE(store->import_legacy_task_database(legacy_path));
  EXPECT_EQ(marker(), "kelm");
  EXPECT_EQ(task_ids(), (std::vector<std::string>{"mod-lib", "mod-plain", "own-1"}));
  auto events = store->list_task_events_after("mod-plain", 0);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].revision, 1u);
  EXPECT_EQ((*events)[1].revision, 2u);
  EXPECT_EQ(store->list_task_events_after("own-1", 0)->size(), 2u);
}

TEST_F(LegacyImport, RowsTheStoreAlreadyHoldsAreLeftOutAndCounted) {
  // The store already holds task mod-plain (with its own journal) and the domain id insp-1.
  ASSERT_TRUE(store->insert_task_with_accepted_event(NewTaskRow{"mod-plain", "store-corr", kT0}));
  ASSERT_TRUE(store->insert_production_domain_record("insp-1", "plan", "mod-plain", "{\"mine\":1}", "{}", kT0));
  ASSERT_TRUE(store->import_legacy_task_database(legacy_path));
  EXPECT_EQ(marker(), "kelm, skipped 1 rows already present");
  EXPECT_EQ(task_ids(), (std::vector<std::string>{"mod-lib", "mod-plain"}));
  auto kept = *store->load_task("mod-plain");
  EXPECT_EQ(kept->correlation_id, "store-corr");
  EXPECT_EQ(store->list_task_events_after("mod-plain", 0)->size(), 1u) << "no foreign events join its journal";
  EXPECT_EQ((*store->load_production_domain_record("insp-1"))->kind, "plan");
  auto db = raw();
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM project_mutation_leases"), 0) << "its lease belonged to the skipped task";
}

TEST_F(LegacyImport, CollidingIdempotencyKeyIsLeftOut) {
  ASSERT_TRUE(store->accept_idempotent_command("library.removeFiles", "k-lib", "fp-store", new_row("own-1", kT0),
                                               json::Value()));
  ASSERT_TRUE(store->import_legacy_task_database(legacy_path));
  EXPECT_EQ(marker(), "kelm, skipped 1 rows already present");
  auto rows = store->list_command_idempotency_keys("library.removeFiles");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().task_id, "own-1");
}

TEST_F(LegacyImport, GenerationsKeepTheHigherValueSoFencesOnlyGrow) {
  {
    auto db = test::raw_connection(legacy_path);
    exec(db, "UPDATE project_lease_generations SET generation = 7 WHERE project_identity = '" + identity('a') +
                 "'; UPDATE project_mutation_leases SET generation = 7 WHERE project_identity = '" + identity('a') +
                 "'; UPDATE project_lease_generations SET generation = 3 WHERE project_identity = '" + identity('b') + "'");
  }
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("own-1", kT0)));
  {
    auto db = raw();
    exec(db, "INSERT INTO project_lease_generations VALUES ('" + identity('a') + "', 2), ('" + identity('b') + "', 5)");
  }
  ASSERT_TRUE(store->import_legacy_task_database(legacy_path));
  auto db = raw();
  EXPECT_EQ(query_int(db, "SELECT generation FROM project_lease_generations WHERE project_identity = '" + identity('a') + "'"), 7);
  EXPECT_EQ(query_int(db, "SELECT generation FROM project_lease_generations WHERE project_identity = '" + identity('b') + "'"), 5);
}

}  // namespace task_store_legacy_test
}  // namespace telvo::orchestrator
