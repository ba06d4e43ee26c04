// A process that submits and runs tasks is killed with SIGKILL at a random moment, several times
// over the same task database. After each kill the database must check out, hold every task
// whose receipt the process had handed out, and keep every task's journal gap-free.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "task_test_support.hpp"

extern char** environ;

namespace telvo::orchestrator {
namespace {

std::filesystem::path child_program() {
  if (const char* dir = std::getenv("TELVO_TEST_BIN_DIR")) return std::filesystem::path(dir) / "task_crash_child";
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "task_crash_child";
}

// Runs the child until it has announced `announcements` tasks, then kills it; gives the ids it
// announced (the last line may be cut by the kill and is then dropped).
std::vector<std::string> run_and_kill(const std::filesystem::path& db, std::size_t announcements) {
  int out[2];
  if (::pipe(out) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string program = child_program().string();
  const std::string db_arg = db.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(db_arg.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ADD_FAILURE() << "cannot start " << program;
    return {};
  }
  std::vector<std::string> ids;
  std::string pending;
  char buffer[4096];
  while (ids.size() < announcements) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      ids.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "the child ended on its own, status " << status;
  return ids;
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
