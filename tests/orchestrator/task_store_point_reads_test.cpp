// The point reads' kept answers: a change made by any connection of any program, a checkpoint and
// a restarted log are seen by the next point read; the header check itself; what is never kept.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <ostream>
#include <sstream>

#include "orchestrator/tasks/sqlite_task_store_point_reads.hpp"
#include "orchestrator/tasks/sqlite_task_store_rows.hpp"
#include "support/killed_child.hpp"
#include "task_test_support.hpp"

namespace telvo::orchestrator {
namespace task_store_point_reads_test {

using test::exec;
using test::new_row;

constexpr const char* kT0 = "2026-01-01T00:00:00.000Z";
constexpr const char* kT1 = "2026-01-01T00:00:01.000Z";

// t-1 to revision 2, t-2 gone, t-3 added: the change every case below makes in its own way.
constexpr const char* kChange =
    "UPDATE tasks SET state = 'preparing', revision = 2, updated_at = '2026-01-01T00:00:01.000Z' "
    "WHERE task_id = 't-1';"
    "DELETE FROM task_events WHERE task_id = 't-2'; DELETE FROM tasks WHERE task_id = 't-2';"
    "INSERT INTO tasks VALUES ('t-3', 'corr-t-3', 'queued', 1, 0, NULL, NULL, '2026-01-01T00:00:00.000Z', "
    "'2026-01-01T00:00:00.000Z');";

class PointReads : public test::StoreFixture {
 protected:
  // The point read's revision of `id`, 0 for "no such task".
  std::uint64_t revision_of(const std::string& id) {
    auto task = store->load_task_without_waiting(id);
    EXPECT_TRUE(task) << task.error().to_string();
    return task && *task ? (*task)->revision : 0;
  }
  // Reads `ids` twice each, so that the second read of each is a kept answer.
  void read_twice(std::initializer_list<const char*> ids) {
    for (int round = 0; round < 2; ++round) {
      for (const char* id : ids) (void)revision_of(id);
    }
  }
};

// The sqlite3 program on PATH, empty when there is none (looked for on Linux only, where the
// machine set-up installs it).
std::filesystem::path sqlite3_program() {
#ifdef _WIN32
  return {};
#else
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::path(folder) / "sqlite3";
    if (!folder.empty() && std::filesystem::is_regular_file(program, error)) return program;
  }
  return {};
#endif
}

enum class Changer { StoreWriter, SecondConnection, OtherProgram };

struct ChangeCase {
  const char* name;
  Changer changer;
  friend void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }
};

class PointReadsSeeChanges : public PointReads, public ::testing::WithParamInterface<ChangeCase> {
 protected:
  void change() {
    switch (GetParam().changer) {
      case Changer::StoreWriter: {
        // The store's own operations where it has them; it deletes no task, so that goes through its
        // writing connection.
        ASSERT_TRUE(
            store->commit_task_update("t-1", 1, kT1, TaskUpdate::StateChanged{json::Value(), TaskState::preparing}));
        {
          auto locked = store_internals(*store).lock();
          ASSERT_TRUE(locked);
          exec((*locked)->db, "DELETE FROM task_events WHERE task_id = 't-2'; DELETE FROM tasks WHERE task_id = 't-2'");
        }
        ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("t-3", kT0)));
        return;
      }
      case Changer::SecondConnection: {
        auto db = raw();
        exec(db, kChange);
        return;
      }
      case Changer::OtherProgram: {
        const std::filesystem::path program = sqlite3_program();
        if (program.empty())
          GTEST_SKIP() << "no sqlite3 program (on Linux, on PATH) to change the file from another process";
        // Bounded: the child's own busy wait is 5 s; the line comes after its change committed.
        auto child = std::async(std::launch::async, [&] {
          return telvo::testing::run_then_kill(
              program,
              {"-cmd", ".timeout 5000", (dir / "tasks.db").string(), std::string(kChange) + "SELECT 'changed';"}, 1);
        });
        ASSERT_EQ(child.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "the sqlite3 child did not end";
        auto ended = child.get();
        ASSERT_EQ(ended.lines, std::vector<std::string>{"changed"}) << ended.end;
        return;
      }
    }
  }
};

TEST_P(PointReadsSeeChanges, ChangedRemovedAndAddedTasksReadAsTheyAreNow) {
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("t-1", kT0)));
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("t-2", kT0)));
  read_twice({"t-1", "t-2", "t-3"});
  ASSERT_EQ(revision_of("t-1"), 1u);
  ASSERT_EQ(revision_of("t-2"), 1u);
  ASSERT_EQ(revision_of("t-3"), 0u);
  change();
  if (IsSkipped()) return;
  EXPECT_EQ(revision_of("t-1"), 2u);
  EXPECT_EQ(revision_of("t-2"), 0u) << "a removed task still answers";
  EXPECT_EQ(revision_of("t-3"), 1u) << "an added task is not found";
  // Read again, now from the kept answers, the same.
  auto task = store->load_task_without_waiting("t-1");
  ASSERT_TRUE(task && *task);
  EXPECT_EQ((*task)->state, TaskState::preparing);
  EXPECT_EQ((*task)->updated_at, kT1);
  EXPECT_EQ(revision_of("t-2"), 0u);
  EXPECT_EQ(revision_of("t-3"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Changers, PointReadsSeeChanges,
                         ::testing::Values(ChangeCase{"StoreWriter", Changer::StoreWriter},
                                           ChangeCase{"SecondConnection", Changer::SecondConnection},
                                           ChangeCase{"OtherProgram", Changer::OtherProgram}),
                         [](const auto& info) { return std::string(info.param.name); });

// A checkpoint that empties the log, then commits into the restarted log: each commit is seen, also
// when the log holds as many frames as it did when an answer was kept.
// One row read into again and again, as task.get does, holds each task as load_task gives it,
// from a kept answer or not: nothing of the task before stays behind (a result, a longer text).
TEST_F(PointReads, OneRowReadIntoAgainHoldsEachTaskAsLoadTaskGivesIt) {
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("t-1", kT0)));
  auto db = raw();
  exec(db,
       "INSERT INTO tasks VALUES ('t-with-a-longer-identifier', 'corr-of-a-longer-task', 'succeeded', 3, 1, NULL, "
       "'{\"files\":[1,2,3]}', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:01.000Z');");
  std::optional<StoredTask> row;
  // The second round reads the kept answers.
  for (int round = 0; round < 2; ++round) {
    for (const char* id : {"t-with-a-longer-identifier", "t-1", "missing", "t-1", "t-with-a-longer-identifier"}) {
      ASSERT_TRUE(store->load_task_without_waiting(id, row)) << id;
      auto expected = store->load_task(id);
      ASSERT_TRUE(expected) << id;
      ASSERT_EQ(row.has_value(), expected->has_value()) << id;
      if (!row) continue;
      const StoredTask& want = **expected;
      EXPECT_EQ(row->task_id, want.task_id);
      EXPECT_EQ(row->correlation_id, want.correlation_id);
      EXPECT_EQ(row->state, want.state) << id;
      EXPECT_EQ(row->revision, want.revision) << id;
      EXPECT_EQ(row->cancel_requested, want.cancel_requested) << id;
      EXPECT_EQ(row->error.has_value(), want.error.has_value()) << id;
      EXPECT_EQ(row->result, want.result) << id;
      EXPECT_EQ(row->created_at, want.created_at) << id;
      EXPECT_EQ(row->updated_at, want.updated_at) << id;
    }
  }
}

TEST_F(PointReads, CommitsAfterACheckpointAreSeen) {
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("t-1", kT0)));
  for (std::uint64_t revision = 1; revision < 4; ++revision) {
    read_twice({"t-1"});
    ASSERT_EQ(revision_of("t-1"), revision);
    ASSERT_TRUE(store->checkpoint_task_database());
    EXPECT_EQ(revision_of("t-1"), revision);
    ASSERT_TRUE(store->commit_task_update("t-1", revision, kT1, TaskUpdate::Progress{json::Value()}));
    EXPECT_EQ(revision_of("t-1"), revision + 1) << "after checkpoint " << revision;
  }
}

// Many commits on one thread while another reads: a read begun after a commit returned sees it.
TEST_F(PointReads, ReadsAfterEachCommitSeeIt) {
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("t-1", kT0)));
  constexpr std::uint64_t kCommits = 200;
  std::atomic<std::uint64_t> committed{1};
  std::atomic<bool> writer_ended{false};
  std::atomic<bool> gave_up{false};  // set before a failed wait returns, so the reader ends too
  auto writer = std::async(std::launch::async, [&] {
    bool all = true;
    for (std::uint64_t revision = 1; all && revision < kCommits; ++revision) {
      all = store->commit_task_update("t-1", revision, kT1, TaskUpdate::Progress{json::Value()}).has_value();
      if (all) committed.store(revision + 1);
    }
    writer_ended.store(true);
    return all;
  });
  auto reader = std::async(std::launch::async, [&] {
    std::string fault;
    std::uint64_t last = 0;
    while (fault.empty() && last < kCommits) {
      if (gave_up.load()) return std::string("given up");
      if (writer_ended.load() && committed.load() < kCommits) return std::string("the writer stopped");
      const std::uint64_t before = committed.load();
      auto task = store->load_task_without_waiting("t-1");
      if (!task || !*task) return std::string("the read failed");
      last = (*task)->revision;
      if (last < before) fault = "read revision " + std::to_string(last) + " after " + std::to_string(before);
    }
    return fault;
  });
  const bool writer_done = writer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  const bool reader_done = writer_done && reader.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  gave_up.store(!writer_done || !reader_done);
  ASSERT_TRUE(writer_done) << "the writer did not end";
  ASSERT_TRUE(reader_done) << "the reader did not end";
  EXPECT_TRUE(writer.get());
  EXPECT_EQ(reader.get(), "");
}

// The header is taken only when both copies agree and the index was built; any byte differing
// between what was kept and what is there now is another database.
TEST(WalIndexHeader, OnlyAgreeingInitialisedCopiesGiveTheHeader) {
  WalIndexCopies settled;
  settled.first[0] = 0x18;  // iVersion
  settled.first[12] = 1;    // isInit
  settled.first[16] = 5;    // mxFrame
  settled.second = settled.first;
  struct Case {
    const char* name;
    std::size_t byte;  // of the second copy; the header's size: none changed
    bool has_header;
    bool uninitialised;
  };
  for (const Case& c :
       {Case{"agreeing", sizeof(WalIndexHeader), true, false}, Case{"frame count differs", 16, false, false},
        Case{"last checksum byte differs", 47, false, false},
        Case{"not initialised", sizeof(WalIndexHeader), false, true}}) {
    WalIndexCopies copies = settled;
    if (c.byte < copies.second.size()) copies.second[c.byte] ^= 0x01;
    if (c.uninitialised) copies.first[12] = copies.second[12] = 0;
    const auto header = settled_wal_index_header(copies);
    EXPECT_EQ(header.has_value(), c.has_header) << c.name;
    if (header) EXPECT_EQ(*header, settled.first) << c.name;
  }
}

TEST_F(PointReads, HeaderOfTheReadersSharedMemoryMovesWithEachCommitOnly) {
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("t-1", kT0)));
  ASSERT_EQ(revision_of("t-1"), 1u);
  auto& impl = store_internals(*store);
  ASSERT_TRUE(impl.point_reader);
  ASSERT_EQ(impl.point_reader_shares_index, std::optional<bool>(true));
  auto header = [&] {
    auto copies = read_wal_index_copies(*impl.point_reader);
    EXPECT_TRUE(copies);
    return copies ? settled_wal_index_header(*copies) : std::nullopt;
  };
  const auto first = header();
  ASSERT_TRUE(first);
  (void)revision_of("t-1");
  EXPECT_EQ(header(), first) << "a read changed the header";
  ASSERT_TRUE(store->commit_task_update("t-1", 1, kT1, TaskUpdate::Progress{json::Value()}));
  EXPECT_NE(header(), first) << "a commit left the header as it was";
}

// The point reader's VFS file is asked once, when it opens: through restarted logs, the shared
// memory growing past its first region and other connections coming and going, it stays the one
// SQLite gives for the connection, and each commit is seen by the next read and its kept answer.
TEST_F(PointReads, FileAskedOnceStaysTheConnectionsThroughLogRestartsAndGrowth) {
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("t-1", kT0)));
  ASSERT_EQ(revision_of("t-1"), 1u);
  auto& impl = store_internals(*store);
  ASSERT_TRUE(impl.point_reader);
  ASSERT_NE(impl.point_reader_file, nullptr);
  std::uint64_t revision = 1;
  auto commit_and_read = [&](const std::string& after) {
    {
      auto db = raw();
      exec(db, "UPDATE tasks SET revision = " + std::to_string(++revision) + " WHERE task_id = 't-1'");
    }
    EXPECT_EQ(revision_of("t-1"), revision) << after;
    EXPECT_EQ(revision_of("t-1"), revision) << after << ", read again";
    std::lock_guard lock(impl.point_reader_mutex);
    EXPECT_EQ(impl.point_reader_file, impl.point_reader->main_database_file()) << after;
  };
  auto checkpoint_truncate = [&] {
    auto db = raw();
    ASSERT_TRUE(db.wal_checkpoint_truncate());
  };
  checkpoint_truncate();
  commit_and_read("a restarted log");
  {
    // More frames than the first 32 KiB region of the index has room for (4,062).
    auto db = raw();
    exec(db,
         "PRAGMA wal_autocheckpoint = 0; CREATE TABLE filler(b BLOB); BEGIN; "
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
         "INSERT INTO filler SELECT randomblob(3000) FROM n; COMMIT;");
  }
  std::error_code error;
  ASSERT_GT(std::filesystem::file_size(dir / "tasks.db-shm", error), 32768u) << "the index did not grow";
  commit_and_read("the index grown past its first region");
  checkpoint_truncate();
  commit_and_read("a restarted log after the growth");
}

// Only a connection whose WAL index is in shared memory may have its answers kept: not one in
// exclusive locking mode (its index is in its own memory) nor one outside WAL mode.
TEST_F(PointReads, OnlyWalModeWithNormalLockingSharesItsIndex) {
  struct Case {
    const char* name;
    const char* setup;
    bool shares;
  };
  for (const Case& c : {Case{"WAL, normal locking", "", true},
                        Case{"WAL, exclusive locking", "PRAGMA locking_mode = EXCLUSIVE;", false},
                        Case{"rollback journal", "PRAGMA journal_mode = DELETE;", false}}) {
    telvo::testing::TempDir other;
    auto db = core::Connection::open((other / "other.db").string());
    ASSERT_TRUE(db) << db.error().message;
    exec(*db, "PRAGMA journal_mode = WAL; CREATE TABLE t(a);");
    exec(*db, c.setup);
    exec(*db, "INSERT INTO t VALUES (1)");
    auto shares = keeps_wal_index_in_shared_memory(*db);
    ASSERT_TRUE(shares) << c.name << ": " << shares.error().message;
    EXPECT_EQ(*shares, c.shares) << c.name;
  }
}

// A failed read keeps nothing and a poisoned store answers so, kept answers or not.
TEST_F(PointReads, FailuresAreNeverKeptAndAPoisonedStoreRefuses) {
  ASSERT_TRUE(store->insert_task_with_accepted_event(new_row("t-1", kT0)));
  {
    auto db = raw();
    exec(db, "PRAGMA ignore_check_constraints = ON; UPDATE tasks SET state = 'done' WHERE task_id = 't-1'");
  }
  for (int round = 0; round < 2; ++round) EXPECT_FALSE(store->load_task_without_waiting("t-1")) << round;
  {
    auto db = raw();
    exec(db, "UPDATE tasks SET state = 'queued' WHERE task_id = 't-1'");
  }
  read_twice({"t-1"});
  try {
    auto locked = store_internals(*store).lock();
    ASSERT_TRUE(locked);
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  auto loaded = store->load_task_without_waiting("t-1");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().to_string(), "SQLite connection poisoned");
}

}  // namespace task_store_point_reads_test
}  // namespace telvo::orchestrator
