// A process that submits and runs tasks is killed at once at a random moment, several times
// over the same task database. After each kill the database must check out, hold every task
// whose receipt the process had handed out, and keep every task's journal gap-free.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "core/utf16.hpp"
#include "support/killed_child.hpp"
#include "support/built_programs.hpp"
#include "task_test_support.hpp"

namespace telvo::orchestrator {
namespace {

// Runs the child until it has announced `announcements` tasks, then kills it; gives the ids it
// announced (the last line may be cut by the kill and is then dropped).
std::vector<std::string> run_and_kill(const std::filesystem::path& db, std::size_t announcements) {
  auto child = telvo::testing::run_then_kill(telvo::testing::built_program("task_crash_child"),
                                             {core::path_utf8_lossy(db)}, announcements);
  EXPECT_TRUE(child.killed) << "the child ended on its own: " << child.end;
  return std::move(child.lines);
}

TEST(TaskStoreCrash, KilledProcessLeavesACheckedStoreWithEveryAcceptedTaskAndGaplessJournals) {
  telvo::testing::TempDir dir;
  const auto db = dir / "tasks.db";
  std::mt19937 random(std::random_device{}());
  std::set<std::string> accepted;
  for (int round = 0; round < 3; ++round) {
    const std::size_t kill_after = std::uniform_int_distribution<std::size_t>(1, 80)(random);
    for (auto& id : run_and_kill(db, kill_after)) accepted.insert(std::move(id));

    auto raw = test::raw_connection(db);
    auto problems = raw.quick_check();
    ASSERT_TRUE(problems) << problems.error().message;
    EXPECT_TRUE(problems->empty()) << "quick_check: " << ::testing::PrintToString(*problems);

    auto store = test::open_store(db);
    ASSERT_TRUE(store);
    auto tasks = store->list_all_tasks();
    ASSERT_TRUE(tasks);
    std::map<std::string, std::uint64_t> revisions;
    for (const auto& t : *tasks) revisions[t.task_id] = t.revision;
    for (const auto& id : accepted) EXPECT_TRUE(revisions.count(id)) << "accepted task " << id << " is missing";
    for (const auto& [id, revision] : revisions) {
      auto journal = store->list_task_events_after(id, 0);
      ASSERT_TRUE(journal) << journal.error().to_string();
      ASSERT_EQ(journal->size(), revision) << id;
      for (std::size_t i = 0; i < journal->size(); ++i) {
        ASSERT_EQ((*journal)[i].revision, i + 1) << id;
      }
      EXPECT_EQ(journal->front().kind, TaskEventKind::accepted) << id;
    }
  }
  EXPECT_FALSE(accepted.empty());
}

}  // namespace
}  // namespace telvo::orchestrator
